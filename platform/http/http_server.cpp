#include "platform/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/dates.h"
#include "common/text.h"
#include "platform/http/body_buffer.h"
#include "platform/http/client_address.h"
#include "platform/http/connection_table.h"
#include "platform/http/held_replies.h"
#include "platform/http/http_server_impl.h"
#include "platform/http/listening_socket_guard.h"
#include "platform/http/parked_request.h"
#include "platform/http/parked_requests.h"
#include "platform/http/queued_connections.h"
#include "platform/http/socket_bytes.h"
#include "platform/http/tls_credentials.h"
#include "platform/http/tls_session_alerts.h"
#include "platform/http/worker_lanes.h"

using namespace http_server_inside;

namespace {

ssize_t ReadFileBlock(void* cls, uint64_t pos, char* buffer, size_t max) {
  const auto& file = *static_cast<std::shared_ptr<HttpReply::OpenFile>*>(cls);
  if (pos >= file->size) return MHD_CONTENT_READER_END_OF_STREAM;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(max, file->size - pos));
  const ssize_t got = pread(file->fd, buffer, want, static_cast<off_t>(pos));
  return got > 0 ? got : MHD_CONTENT_READER_END_WITH_ERROR;
}

void ReleaseFile(void* cls) { delete static_cast<std::shared_ptr<HttpReply::OpenFile>*>(cls); }

// Header names and values that would break the reply's framing are left out.
bool SafeHeaderText(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

void ReleaseBody(void* cls) { delete static_cast<std::string*>(cls); }

// Every deadline and idle time of a connection is the connection table's,
// which reads what a client sent before it closes anything: the library's
// own clock would close a connection whose request waits unread after a
// stall of the service (it looks at its clock before it reads).
constexpr unsigned kNoLibraryTimeout = 0;
// While a reply is owed the library's own timeout runs (a connection with
// one is brought up to date before it is read, see HandOn), long enough to
// outlast a stall of the service: a reply that does not move for this long
// is given up.
constexpr unsigned kReplyTimeoutSeconds = 30;
// At a stop's end, the longest a client told that the service stops is
// waited for to close its connection, and then to stop sending.
constexpr std::chrono::milliseconds kToldCloseWait{500};
// How often the clock looks at the connections.
constexpr std::chrono::milliseconds kWatchEvery{200};

// Files the rest of the service may hold open beside the server's: the
// database and its journals, logs, mail, downloads being written.
constexpr size_t kFilesForTheRest = 512;

// The caps need many open files (the service raises its limit as far as
// it may): where the limit cannot hold them, they are lowered to fit. Gives
// what was lowered, for the log, or "".
std::string FitCapsToOpenFiles(HttpServerOptions& options) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string();
  const size_t files = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
  const size_t wanted = options.max_connections;
  if (options.FitOpenFiles(files > kFilesForTheRest ? files - kFilesForTheRest : 0)) return std::string();
  return "The open-file limit (" + std::to_string(files) + ") holds " + std::to_string(options.max_connections) +
         " connections at once, not " + std::to_string(wanted) + ": raise it (LimitNOFILE) for the full caps";
}

}  // namespace

namespace http_server_inside {

// The reply's body goes to the library as it is: a page of megabytes is not
// copied once more on its way out.
MHD_Result Queue(MHD_Connection* connection, HttpReply& reply, const HttpServer::ReplyHeaders& every_reply) {
  MHD_Response* response;
  const bool file = reply.File() != nullptr;
  if (file) {
    auto* holder = new std::shared_ptr<HttpReply::OpenFile>(reply.File());
    response = MHD_create_response_from_callback(reply.File()->size, 64 * 1024, ReadFileBlock, holder, ReleaseFile);
    if (response == nullptr) delete holder;
  } else {
    auto* body = new std::string(reply.TakeBody());
    response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), ReleaseBody, body);
    if (response == nullptr) delete body;
  }
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : reply.Headers()) {
    if (value.empty()) continue;
    if (!SafeHeaderText(name) || !SafeHeaderText(value)) continue;
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  for (const auto& [name, value] : every_reply) {
    if (reply.GetHeader(name).empty()) MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  if (file && reply.GetHeader("Content-Type").empty()) {
    MHD_add_response_header(response, "Content-Type", "application/octet-stream");
  }
  for (const std::string& line : reply.SetCookieLines()) {
    if (SafeHeaderText(line)) MHD_add_response_header(response, "Set-Cookie", line.c_str());
  }
  if (reply.ClosesConnection()) MHD_add_response_header(response, "Connection", "close");
  int status = reply.StatusCode();
  if (status < 100 || status > 599) status = 500;
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr) return std::string();
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    return text;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // An IPv4 client of a dual-stack socket keeps its IPv4 address, so
    // checks such as "127.0.0.1" hold on both.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof(text));
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof(text));
    }
    return text;
  }
  return std::string();
}

HttpReply ErrorReply(const HttpServerOptions& options, int status, const char* text, bool keep_connection) {
  HttpReply reply;
  reply.SetStatus(status);
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  if (status == 503) reply.SetHeader("Retry-After", std::to_string(options.retry_after.count()));
  reply.Write(text);
  if (!keep_connection) reply.CloseConnection();
  return reply;
}

unsigned LibraryEventThreads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

void Tell(int fd, const std::string& bytes, bool ends) {
  // Held back (ends) until the end is sent with it: a stop tells thousands
  // of connections at once, and each segment less is one less trip through
  // the system's network code.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (ends ? MSG_MORE : 0));
}

std::string ReplyBytes(HttpReply& reply, const HttpServer::ReplyHeaders& every_reply) {
  const std::string body = reply.TakeBody();
  const auto status = static_cast<unsigned>(reply.StatusCode());
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + MHD_get_reason_phrase_for(status) + "\r\n";
  bytes += "Date: " + RfcDateText(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()) +
           " GMT\r\n";
  for (const auto& [name, value] : reply.Headers()) {
    if (!value.empty() && SafeHeaderText(name) && SafeHeaderText(value)) bytes += name + ": " + value + "\r\n";
  }
  for (const auto& [name, value] : every_reply) {
    if (reply.GetHeader(name).empty()) bytes += name + ": " + value + "\r\n";
  }
  bytes += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return bytes;
}

}  // namespace http_server_inside

RequestClient HttpServer::Impl::ClientOfRequest(const HttpRequest& request, bool head_only) const {
  return client_of ? client_of(request, head_only) : RequestClient{ClientAddressKey(request.PeerAddr())};
}

void HttpServer::Impl::HandOn(MHD_Connection* connection, RequestState& state) {
  HttpRequest& request = *state.request;
  state.client = ClientOfRequest(request, /*head_only=*/false);
  state.step = RequestState::Step::Handed;
  {
    std::lock_guard<std::mutex> lock(suspended_mutex);
    ++suspended;
    ++replying;
  }
  // On resumption the library reads the socket before it takes the reply
  // unless the connection is on its list of own timeouts, whose
  // connections it brings up to date first: a client that half-closed
  // after sending its request would otherwise have its connection closed
  // at that read, unanswered. (OnCompleted puts it back.)
  MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kReplyTimeoutSeconds);
  MHD_suspend_connection(connection);
  // Suspended first: one that waits at the door may be let in from another
  // thread at once.
  ConnectionTable::Moves moves;
  const ConnectionTable::Entrance entrance =
      connections->Enter(connection, state.client.key, state.client.signed_in, Clock::now(), moves);
  Settle(moves);
  switch (entrance) {
    case ConnectionTable::Entrance::In:
      Post(connection, state);
      break;
    case ConnectionTable::Entrance::Waiting:
      break;
    case ConnectionTable::Entrance::TurnedAway:
      TurnAway(connection);
      break;
  }
}

void HttpServer::Impl::Hand(MHD_Connection* connection, RequestState& state) {
  connections->Queued(connection, state.client.key, state.client.signed_in);
  Post(connection, state);
}

void HttpServer::Impl::Post(MHD_Connection* connection, RequestState& state) {
  if (!workers->Post(connection, state.client.key, state.client.long_request)) TurnAway(connection);
}

HttpReply HttpServer::Impl::TurnedAwayReply(const HttpRequest* request, bool read_whole) {
  const bool stop = stopping.load();
  const char* text = stop ? kStoppingText : kBusyText;
  HttpReply reply = ErrorReply(options, 503, text, stop && read_whole && !stop_closes.load());
  if (request != nullptr && turn_away_page) {
    try {
      turn_away_page(*request, text, reply);
    } catch (const std::exception& e) {
      Report(std::string("Unhandled exception in the busy page: ") + e.what());
    }
  }
  return reply;
}

void HttpServer::Impl::TurnAway(MHD_Connection* connection) {
  RequestState* state = StateOf(connection);
  if (state == nullptr) return;
  HttpReply::SentSink sent = state->reply.TakeSentSink();
  state->reply = TurnedAwayReply(state->request.get(), /*read_whole=*/true);
  state->reply.WhenSent(std::move(sent));
  state->request.reset();
  connections->BodyReleased(connection);
  Answer(connection, *state);
}

void HttpServer::Impl::Settle(const ConnectionTable::Moves& moves) {
  if (moves.Empty()) return;
  for (const ConnectionTable::Id id : moves.let_in) {
    if (RequestState* state = StateOf(ConnectionOf(id))) Hand(ConnectionOf(id), *state);
  }
  for (const ConnectionTable::Id id : moves.turned_away) TurnAway(ConnectionOf(id));
  // Already out of its line or parking (Withdraw).
  for (const ConnectionTable::Id id : moves.gave_way) TurnAway(ConnectionOf(id));
  // Sent when it is let go, to a closed socket: its connection then ends.
  for (const ConnectionTable::Id id : moves.closed) {
    if (held->Take(id)) Wake(ConnectionOf(id));
  }
}

bool HttpServer::Impl::Withdraw(const void* key) {
  if (workers->Withdraw(key)) return true;
  const auto token = parked->Take(key);
  // Resumed already: its resumption runs it again (Unpark).
  return token != nullptr && token->Abandon();
}

void HttpServer::Impl::Serve(MHD_Connection* connection) {
  RequestState& state = *StateOf(connection);
  connections->Running(connection);
  std::shared_ptr<ParkedRequest> token;
  try {
    token = RunParkable(handler, *state.request, state.reply);
  } catch (const std::exception& e) {
    Report(std::string("Unhandled exception in request handler: ") + e.what());
    state.reply = HttpReply();
    state.reply.SetStatus(500, "Internal Server Error");
  } catch (...) {
    Report("Unhandled exception in request handler");
    state.reply = HttpReply();
    state.reply.SetStatus(500, "Internal Server Error");
  }
  if (token != nullptr) {
    Park(connection, std::move(token));
    return;
  }
  if (state.reply.TurnedAway()) {
    TurnAway(connection);
    return;
  }
  // The handler is done with the request: a reply held back keeps none of
  // its body or values.
  state.request.reset();
  connections->BodyReleased(connection);
  Answer(connection, state);
}

void HttpServer::Impl::Park(MHD_Connection* connection, std::shared_ptr<ParkedRequest> token) {
  // Marked first: once its socket is watched, a client that leaves may end
  // the connection at once.
  connections->Parked(connection);
  if (!parked->Park(connection, SocketOf(connection), token)) {
    // Parked after the stop gave up the others: given up the same way,
    // unless its work has resumed it already; then nothing else runs it
    // again (no resumption was attached), so it goes on from here.
    if (token->Abandon()) {
      TurnAway(connection);
    } else {
      Unpark(connection);
    }
    return;
  }
  if (token->Attach([this, connection] { Unpark(connection); })) Unpark(connection);
}

void HttpServer::Impl::Unpark(MHD_Connection* connection) {
  parked->Take(connection);
  RequestState* state = StateOf(connection);
  if (state == nullptr) return;
  Hand(connection, *state);
}

void HttpServer::Impl::GiveUp(MHD_Connection* connection, const std::shared_ptr<ParkedRequest>& token) {
  // Resumed already: its resumption (or Park, if it has not attached yet)
  // runs it again.
  if (token->Abandon()) TurnAway(connection);
}

void HttpServer::Impl::Answer(MHD_Connection* connection, RequestState& state) {
  const auto delay = state.reply.Delay();
  state.reply_ready = true;
  if (delay.count() > 0) {
    // Marked before it is held (the table's lock is never taken under the
    // held replies' lock): one closed in between is sent, to a closed
    // socket, when due.
    Settle(connections->Holding(connection));
    if (held->Hold(connection, Clock::now() + delay)) return;
  }
  Wake(connection);
}

void HttpServer::Impl::Wake(MHD_Connection* connection) {
  MHD_resume_connection(connection);
  std::lock_guard<std::mutex> lock(suspended_mutex);
  --suspended;
  suspended_done.notify_all();
}

void HttpServer::Impl::WatchLoop() {
  Clock::time_point next_count = Clock::now() + kClosesCountEvery;
  Clock::time_point latest_round = Clock::now();
  bool stood_still = false;
  while (!watch_stop.load()) {
    // The client closed its side while its request was parked: no work is
    // done for it any more.
    for (const auto& [key, token] : parked->ClientsGone(kWatchEvery)) {
      GiveUp(ConnectionOf(key), token);
    }
    // A round this late means the service stood still (stopped, or starved
    // of the processor): a request the library read whole just before may
    // not be handed on yet (its connection still in its body), and would
    // look stalled by the clock. The library's threads catch up first; the
    // clock judges in the next round (never two in a row: a service starved
    // for long still keeps its deadlines).
    const Clock::time_point now = Clock::now();
    stood_still = !stood_still && now - latest_round > options.quiet_before_closing;
    latest_round = now;
    if (!stood_still) Settle(connections->Tick(now));
    if (Clock::now() >= next_count) {
      next_count = Clock::now() + kClosesCountEvery;
      ReportCloses();
    }
  }
  ReportCloses();
}

void HttpServer::Impl::ReportCloses() {
  const ConnectionTable::Closes closes = connections->TakeCloses();
  const size_t too_large = bodies_too_large.exchange(0);
  if (closes.Total() + too_large == 0) return;
  // Over HTTPS nothing can be written on a socket but by the library.
  const std::string told = tls ? " (nothing told: HTTPS)" : " (told 503)";
  Report("Closed " + std::to_string(closes.Total() + too_large) + " connections: " + std::to_string(closes.outside) +
         " outside whose requests did not come in time" + told + ", " + std::to_string(closes.for_memory) +
         " stalled bodies for the bodies' memory" + told + ", " + std::to_string(closes.held_answers) +
         " held wrong answers at a cap (no reply), " + std::to_string(closes.late_heads) +
         " request heads not whole by their deadline (no reply), " + std::to_string(closes.slow_bodies) +
         " bodies behind the minimum rate (no reply), " + std::to_string(too_large) + " bodies past the size limit" +
         (tls ? " (nothing told: HTTPS)" : " (told 413)"));
}

void HttpServer::Impl::TellSent(RequestState& state, MHD_RequestTerminationCode code) {
  if (state.step == RequestState::Step::Handed) state.reply.TellSent(code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
}

void HttpServer::Impl::OnCompleted(void* cls, MHD_Connection* connection, void** context,
                                   MHD_RequestTerminationCode code) {
  Impl& impl = *static_cast<Impl*>(cls);
  auto* state = static_cast<RequestState*>(*context);
  if (state != nullptr) TellSent(*state, code);
  if (state != nullptr && state->step == RequestState::Step::Handed) {
    std::lock_guard<std::mutex> lock(impl.suspended_mutex);
    --impl.replying;
    impl.suspended_done.notify_all();
  }
  if (state != nullptr && state->step == RequestState::Step::Handed) {
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kNoLibraryTimeout);
  }
  ConnectionContext* owner = ContextOf(connection);
  if (owner != nullptr && owner->request.get() == state) owner->request.reset();
  *context = nullptr;
  // The next request's head is due within the deadline from now on.
  impl.Settle(impl.connections->RequestDone(connection, Clock::now()));
}

void HttpServer::Impl::OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                                    MHD_ConnectionNotificationCode code) {
  Impl& impl = *static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    ++impl.opened;
    auto* context = new ConnectionContext;
    *socket_context = context;
    if (impl.tls) {
      // The alert a client that refuses our certificate sends says why.
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
      context->tls_session = info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
      if (context->tls_session != nullptr) tls_session_alerts::Watch(context->tls_session, &context->tls_alert);
    }
    const int fd = SocketOf(connection);
    if (fd >= 0) {
      // A reply is sent at once, not held back waiting for more to send.
      int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      // One without room stays: once read, its request waits at the door
      // for room, or is answered 503.
      ConnectionTable::Moves moves;
      impl.connections->Open(connection, fd, ClientAddressKey(AddressText(peer ? peer->client_addr : nullptr)),
                             Clock::now(), moves);
      impl.Settle(moves);
    }
    return;
  }
  // The library shut its sending side; a client still sending is read
  // until it closes too, so that it reads what was written before.
  if (impl.lingering) impl.lingering->Linger(SocketOf(connection));
  impl.Settle(impl.connections->Close(connection));
  std::unique_ptr<ConnectionContext> context(static_cast<ConnectionContext*>(*socket_context));
  *socket_context = nullptr;
  if (impl.connection_end_sink) impl.connection_end_sink();
  if (context == nullptr || context->tls_session == nullptr) return;
  // Freed by now (the alert was read before): a key only.
  tls_session_alerts::Unwatch(context->tls_session, &context->tls_alert);
  if (!context->tls_alert.empty() && impl.tls_alert_sink) impl.tls_alert_sink(context->tls_alert);
}


HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->caps_lowered = FitCapsToOpenFiles(impl_->options);
}

HttpServer::HttpServer(const std::function<bool(SSL_CTX& ctx)>& setup_tls, HttpServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->caps_lowered = FitCapsToOpenFiles(impl_->options);
  impl_->tls = true;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  impl_->valid = ctx && setup_tls(*ctx) && CredentialsFromContext(*ctx, impl_->credentials);
}

HttpServer::HttpServer(X509* certificate, EVP_PKEY* private_key, HttpServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->caps_lowered = FitCapsToOpenFiles(impl_->options);
  impl_->tls = true;
  impl_->valid = CredentialsFromPair(certificate, private_key, impl_->credentials);
}

HttpServer::~HttpServer() {
  if (!Stop()) {
    // Handlers the stop cut off use what the server holds: it goes only
    // after them, with the rest of the stop.
    while (!impl_->AwaitHandlers(Clock::now() + std::chrono::hours(1))) {
    }
    impl_->cut = false;
    Stop();
  }
  if (impl_->listen_fd >= 0) close(impl_->listen_fd);
}

bool HttpServer::IsValid() const { return impl_->valid; }

void HttpServer::SetHandler(Handler handler) { impl_->handler = std::move(handler); }
void HttpServer::SetEarlyGuard(EarlyGuard guard) { impl_->guard = std::move(guard); }
void HttpServer::SetClientOf(ClientOf client_of) { impl_->client_of = std::move(client_of); }
void HttpServer::SetReplyHeaders(ReplyHeaders headers) { impl_->reply_headers = std::move(headers); }
void HttpServer::SetTurnAwayPage(TurnAwayPage page) { impl_->turn_away_page = std::move(page); }
void HttpServer::SetErrorSink(ErrorSink sink) { impl_->error_sink = std::move(sink); }
void HttpServer::SetTlsAlertSink(TlsAlertSink sink) { impl_->tls_alert_sink = std::move(sink); }
void HttpServer::SetConnectionEndSink(ConnectionEndSink sink) { impl_->connection_end_sink = std::move(sink); }
void HttpServer::SetStopInterrupt(StopInterrupt interrupt) { impl_->stop_interrupt = std::move(interrupt); }

void HttpServer::Bind(const std::string& host, int port) {
  if (!impl_->valid) throw std::runtime_error("The HTTPS server could not be set up");
  if (impl_->listen_fd >= 0) throw std::runtime_error("The server is already bound");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    throw std::runtime_error("Cannot listen on " + host + ": not an address");
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> address(found, freeaddrinfo);
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) throw std::runtime_error("Cannot listen on " + host + ": no socket");
  // SO_REUSEADDR alone: a restart can bind while old connections linger in
  // TIME_WAIT, but a port that another socket listens on is an error.
  int yes = 1;
  int no = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (found->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
  // The system's queue of connections not yet accepted holds a burst as
  // large as the connections the library takes (the system bounds it by its
  // somaxconn). A shorter queue drops a burst's handshakes, and under load
  // the system gives up half-made connections whose clients have already
  // written their request: they read a reset instead of an answer.
  const int backlog = static_cast<int>(std::min<size_t>(impl_->options.LibraryConnectionLimit(), INT_MAX));
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    throw std::runtime_error("Cannot listen on " + host + ":" + service + " (port in use or not permitted)");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  impl_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->listen_fd = fd;
}

int HttpServer::Port() const { return impl_->port; }

void HttpServer::Start() {
  Impl& impl = *impl_;
  if (impl.listen_fd < 0) throw std::runtime_error("The server is not bound");
  if (impl.daemon != nullptr) return;
  size_t workers = impl.options.worker_count;
  if (workers == 0) workers = std::max<size_t>(16, 4 * std::max(1u, std::thread::hardware_concurrency()));
  const unsigned event_threads = LibraryEventThreads();

  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_LISTEN_SOCKET, impl.listen_fd, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(event_threads), nullptr},
      // The caps are ours (the connection table makes room before it
      // refuses); the library's own limit only leaves room for connections
      // being closed.
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(impl.options.LibraryConnectionLimit()), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(kNoLibraryTimeout), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(impl.options.head_max_bytes), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::OnUri), &impl},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::OnCompleted), &impl},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::OnConnection), &impl},
  };
  if (impl.tls) {
    flags |= MHD_USE_TLS;
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, impl.credentials.private_key_pem.data()});
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, impl.credentials.certificate_chain_pem.data()});
    items.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                     const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});

  if (!impl.caps_lowered.empty()) impl.Report(impl.caps_lowered);
  impl.stopping = false;
  impl.stop_closes = false;
  impl.port_closed = false;
  impl.workers = std::make_unique<WorkerLanes>(
      workers, impl.options.requests_per_client_at_once, impl.options.long_requests_at_once,
      [&impl](WorkerLanes::Key key) { impl.Serve(ConnectionOf(key)); });
  impl.held = std::make_unique<HeldReplies>([&impl](HeldReplies::Key key) { impl.Wake(ConnectionOf(key)); });
  impl.parked = std::make_unique<ParkedRequests>();
  impl.lingering = std::make_unique<LingeringCloses>(impl.options.max_connections, impl.options.linger_time,
                                                     impl.options.linger_max_bytes);
  // Only its socket is shut here: the connection ends once the library
  // sees that (a suspended one once it is woken). Shut for reading, a
  // socket is reset by what its client still sends; shut for writing only,
  // the library reads on, and closes (and the close lingers) once its
  // client closes or sends more; the table shuts it for reading too when
  // that takes too long. One the library has not answered can be told it
  // is busy straight on its socket (over TLS only the library could write).
  impl.connections = std::make_unique<ConnectionTable>(
      impl.options,
      [&impl](ConnectionTable::Id, int fd, ConnectionTable::Ending ending) {
        using Ending = ConnectionTable::Ending;
        if (ending == Ending::Now || (ending == Ending::TellBusy && impl.tls)) {
          shutdown(fd, SHUT_RDWR);
          return;
        }
        if (ending == Ending::TellBusy) impl.Tell503(fd, kBusyText);
        if (ending == Ending::TellStopping) impl.Tell503(fd, kStoppingText);
        shutdown(fd, SHUT_WR);
      },
      SocketBytesOf, [&impl](ConnectionTable::Id id) { return impl.Withdraw(id); });
  impl.watch_stop = false;
  impl.watch_thread = std::thread([&impl] { impl.WatchLoop(); });
  listening_socket_guard::Guard(impl.listen_fd);
  impl.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::OnAccess, &impl, MHD_OPTION_ARRAY,
                                 items.data(), MHD_OPTION_END);
  if (impl.daemon == nullptr) {
    Stop();
    throw std::runtime_error(impl.tls ? "The HTTPS server could not be started with this certificate"
                                      : "The HTTP server could not be started");
  }
}

void HttpServer::Impl::Tell503(int fd, const char* text) {
  if (tls) return;
  const int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard<std::mutex> lock(told_mutex);
    Told& told = told_503[std::strcmp(text, kBusyText) == 0 ? 0 : 1];
    if (told.second != second || told.text != text) {
      HttpReply reply = ErrorReply(options, 503, text);
      told = Told{text, second, std::make_shared<const std::string>(ReplyBytes(reply, reply_headers))};
    }
    bytes = told.bytes;
  }
  Tell(fd, *bytes, /*ends=*/true);
}

void HttpServer::Impl::ClosePort() {
  if (daemon == nullptr || listen_fd < 0 || port_closed) return;
  // Connections the system made that the library has not taken yet (a
  // burst fills the backlog) would be reset with the port, their requests
  // unanswered. Those the queue holds now are answered first, within a
  // bound; those that come behind them are reset with the port, or the stop
  // would last as long as a crowd keeps reconnecting.
  const Clock::time_point due = Clock::now() + options.stop_queue_wait;
  if (tls) LetTheLibraryTakeTheQueue(due);
  if (MHD_quiesce_daemon(daemon) != listen_fd) return;
  port_closed = true;
  if (!tls) TurnAwayQueued(due);
  const size_t reset = QueuedConnections(listen_fd).value_or(0);
  // The port closes now, the socket only once the library has stopped: a
  // worker may still take it out of its epoll set, and its number must not
  // go to another socket before.
  shutdown(listen_fd, SHUT_RDWR);
  if (reset > 0) {
    Report(std::to_string(reset) + " connections still in the system's queue as the port closed at the stop were reset");
  }
}

void HttpServer::Impl::TurnAwayQueued(Clock::time_point due) {
  // Each is told that the service stops and its close lingers, so that a
  // client that sent its request at once reads why.
  const size_t turned_away = ::TurnAwayQueued(listen_fd, due, [this](int fd) {
    Tell503(fd, kStoppingText);
    lingering->Linger(fd);
    close(fd);
  });
  if (turned_away == 0) return;
  Report("Turned away " + std::to_string(turned_away) +
         " connections still in the system's queue at the stop (told 503)");
}

void HttpServer::Impl::LetTheLibraryTakeTheQueue(Clock::time_point due) {
  // Over TLS nothing can be told on a socket but by the library, after its
  // handshake: the library takes them, and answers what they send 503 as
  // it does every request read from now on. It takes the queue first in,
  // first out, so the port stays open until it has taken as many as the
  // queue holds now. (Counted first: one it takes in between counts as one
  // of those queued, which only cuts the wait short.)
  const size_t before = opened.load();
  const size_t queued = QueuedConnections(listen_fd).value_or(0);
  if (queued == 0) return;
  Report("The library takes the " + std::to_string(queued) +
         " connections still in the system's queue at the stop, to answer them (HTTPS)");
  while (opened.load() - before < queued && Clock::now() < due) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void HttpServer::Impl::AnswerTheLast(Clock::time_point due) {
  // No handler runs any more: from now on a stop's 503 closes its
  // connection, and a connection whose answers have gone out is told and
  // closed at once, so that a client that asks again on every answer (a
  // password guesser) cannot hold the stop to its bound.
  stop_closes = true;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(suspended_mutex);
      if (!suspended_done.wait_until(lock, due, [this] { return replying == 0; })) break;
    }
    // Over TLS telling is only closing (nothing can be written but by the
    // library): a request its client writes just then would get no status
    // line. Such connections are left to the library to read and answer
    // until the end.
    if (!tls) connections->TellOfTheStop(/*arriving=*/false);
    if (!connections->OwesAnswers(Clock::now(), /*can_tell=*/!tls) || Clock::now() >= due) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What is still coming now is never read: its client is told why.
  connections->TellOfTheStop(/*arriving=*/true);
}

bool HttpServer::Impl::AwaitHandlers(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(suspended_mutex);
  return suspended_done.wait_until(lock, deadline, [this] { return suspended == 0; });
}

bool HttpServer::Stop() {
  Impl& impl = *impl_;
  if (impl.cut) return false;
  if (!impl.workers) return true;
  impl.stopping = true;
  const Clock::time_point began = Clock::now();
  // Without a handler running, nothing keeps a connection for what is sent
  // behind its 503: the stop ends as soon as what waits is answered.
  if (impl.workers->Running() == 0) impl.stop_closes = true;
  // What only waits is answered now, not waited for: parked requests
  // (password checks) first, then those in their lines for a worker and
  // those at the door; held wrong answers go out at once.
  for (const auto& [key, token] : impl.parked->Close()) impl.GiveUp(ConnectionOf(key), token);
  for (const WorkerLanes::Key key : impl.workers->Close()) impl.TurnAway(ConnectionOf(key));
  impl.Settle(impl.connections->TurnAwayAll());
  impl.held->Flush();
  // No new connections: the port closes, so a client that comes now is
  // refused by the system rather than left in a backlog nobody accepts on
  // (over HTTPS once the library has taken what the backlog held, which is
  // why what only waits is answered first). Requests that arrive on open
  // connections get 503.
  impl.ClosePort();
  bool ended = impl.AwaitHandlers(began + impl.options.stop_wait);
  if (!ended && impl.stop_interrupt) {
    impl.stop_interrupt();
    ended = impl.AwaitHandlers(Clock::now() + impl.options.stop_interrupt_wait);
  }
  if (!ended) {
    // The library cannot stop while a request is suspended, and a handler
    // still running uses what the server holds: all of it stays.
    impl.Report("The server stopped with requests still running: they are cut off");
    impl.cut = true;
    return false;
  }
  impl.AnswerTheLast(std::max(began + impl.options.stop_wait, Clock::now()) + impl.options.stop_reply_wait);
  // The library's own end shuts every socket for reading too, which resets
  // what a client still sends (and drops what it was told): those told are
  // given a moment to close first, each close lingering.
  const auto told_due = Clock::now() + kToldCloseWait;
  while (impl.connections->EndedStillOpen() > 0 && Clock::now() < told_due) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (impl.daemon != nullptr) MHD_stop_daemon(impl.daemon);
  impl.daemon = nullptr;
  if (impl.listen_fd >= 0) listening_socket_guard::Release(impl.listen_fd);
  impl.lingering->EndBy(Clock::now() + kToldCloseWait);
  impl.lingering.reset();
  if (impl.listen_fd >= 0) close(impl.listen_fd);
  impl.listen_fd = -1;
  // The watch uses them all: it ends first.
  impl.watch_stop = true;
  impl.watch_thread.join();
  impl.workers.reset();
  impl.held.reset();
  impl.parked.reset();
  impl.connections.reset();
  return true;
}
