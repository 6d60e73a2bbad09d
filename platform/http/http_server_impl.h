#pragma once
// The inside of HttpServer, shared by its two halves:
// http_request_reading.cpp (a request as it arrives: its head, its body,
// the answers given before it is read whole), which hands each request
// read whole and not answered on to http_server.cpp (HandOn: its line for a
// worker, its handler, its park, its answer; and the server's start and
// stop). The server's half never calls back into the reading half.
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/http/body_buffer.h"
#include "platform/http/connection_table.h"
#include "platform/http/held_replies.h"
#include "platform/http/http_server.h"
#include "platform/http/lingering_closes.h"
#include "platform/http/parked_request.h"
#include "platform/http/parked_requests.h"
#include "platform/http/tls_credentials.h"
#include "platform/http/worker_lanes.h"

namespace http_server_inside {

using Clock = std::chrono::steady_clock;

// One request from its first line to its reply. Its connection owns it;
// MHD keeps a pointer to it as the request's context and hands that back on
// every call for the request.
struct RequestState {
  std::string target;  // exactly as received; the request takes it over
  // Where the target ended in the library's copy of the request line.
  const char* target_end = nullptr;
  bool head_seen = false;
  enum class Step {
    Reading,   // its head and body arrive
    Answered,  // answered before it was read whole; the rest is ignored
    Handed,    // read whole: with its handler, parked, or its reply held back
  };
  Step step = Step::Reading;
  // Set when the rest of the body is read without being kept (too many
  // values, no memory): the answer it gets once read.
  int error_status = 0;
  const char* error_text = nullptr;
  std::unique_ptr<HttpRequest> request;
  BodyBuffer body;
  size_t body_ceiling = 0;  // the declared length, else the size limit
  uint64_t received = 0;
  size_t body_pairs = 1;
  RequestClient client;  // the line it waits in for a worker
  HttpReply reply;
  std::atomic<bool> reply_ready{false};
};

// What a connection keeps from its start to its close (MHD's socket
// context). The request state lives here and not in MHD's request context:
// MHD reports the end of a request only when the request reached the
// handler, and it ends many requests itself before that (a request line or
// head over its limits, broken framing); a connection's close is reported
// whatever happened, so nothing a request holds can outlive it.
struct ConnectionContext {
  std::unique_ptr<RequestState> request;
  // Over TLS: its session (a key only, once freed), and the alert its
  // client sent, read just before the session was freed.
  gnutls_session_t tls_session = nullptr;
  std::string tls_alert;
};

inline int SocketOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? info->connect_fd : -1;
}

inline ConnectionContext* ContextOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionContext*>(info->socket_context) : nullptr;
}

inline RequestState* StateOf(MHD_Connection* connection) {
  ConnectionContext* context = ContextOf(connection);
  return context != nullptr ? context->request.get() : nullptr;
}

inline MHD_Connection* ConnectionOf(const void* key) { return static_cast<MHD_Connection*>(const_cast<void*>(key)); }

// The client's address as text (an IPv4 client of a dual-stack socket as
// IPv4).
std::string AddressText(const sockaddr* address);
// Hands the reply to the library, with the headers every reply carries.
MHD_Result Queue(MHD_Connection* connection, HttpReply& reply, const HttpServer::ReplyHeaders& every_reply);
// A short answer of the server itself: an error of the request, or a 503
// for its own limits, which says when to ask again. The connection is
// closed after it unless keep_connection.
HttpReply ErrorReply(const HttpServerOptions& options, int status, const char* text, bool keep_connection = false);
// The bytes of a short answer, for a connection the library will only
// close: what its client writes on it from now on is not read. Made when
// it is sent (it carries the date).
std::string ReplyBytes(HttpReply& reply, const HttpServer::ReplyHeaders& every_reply);
// Writes a short answer straight on a socket that the library has not
// answered on and will only close (plain HTTP only): it must not wait.
// ends: the caller shuts the sending side (or closes the socket) right
// after, and the answer goes out with the end, in one segment.
void Tell(int fd, const std::string& bytes, bool ends = false);

// The library's threads that accept connections and read and write them:
// half the cores, one to four.
unsigned LibraryEventThreads();

constexpr const char* kBusyText = kServerBusyText;
constexpr const char* kStoppingText = "The service is stopping. Please try again in a moment.";

}  // namespace http_server_inside

struct HttpServer::Impl {
  using RequestState = http_server_inside::RequestState;
  using Clock = http_server_inside::Clock;

  HttpServerOptions options;
  Handler handler;
  EarlyGuard guard;
  ClientOf client_of;
  TurnAwayPage turn_away_page;
  ReplyHeaders reply_headers;
  ErrorSink error_sink;
  TlsAlertSink tls_alert_sink;
  ConnectionEndSink connection_end_sink;
  StopInterrupt stop_interrupt;
  bool tls = false;
  bool valid = true;
  // The caps were lowered to fit the open-file limit: why, for the log.
  std::string caps_lowered;
  TlsCredentials credentials;

  int listen_fd = -1;
  // The stop has closed the port (the socket itself is closed once the
  // library has stopped).
  bool port_closed = false;
  int port = -1;
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> stopping{false};
  // No handler runs at the stop (any more): its 503s close their
  // connections.
  std::atomic<bool> stop_closes{false};
  // A stop left handlers running: nothing they can reach is freed while
  // they run.
  bool cut = false;

  // Every open connection and where it stands: its caps, head deadline,
  // body rate and the memory of its body.
  std::unique_ptr<ConnectionTable> connections;
  // Requests read whole wait here for a worker, in their client's line.
  std::unique_ptr<WorkerLanes> workers;
  // Requests waiting for work done elsewhere (a password check).
  std::unique_ptr<ParkedRequests> parked;
  // Wrong answers held back until their pause is over.
  std::unique_ptr<HeldReplies> held;
  // Sockets closed while their clients may still send: read until they
  // close too, so that they read the answer before the close.
  std::unique_ptr<LingeringCloses> lingering;
  // The 503s written straight on sockets (busy, stopping), made once a
  // second (they carry the date) rather than for each socket: a stop tells
  // thousands at once, under the connection table's lock.
  struct Told {
    std::string text;
    int64_t second = -1;
    std::shared_ptr<const std::string> bytes;
  };
  std::mutex told_mutex;
  Told told_503[2];
  // Connections the library has taken since the start.
  std::atomic<size_t> opened{0};
  // Bodies ended in the middle for their size (told 413 over HTTP), since
  // the last count.
  std::atomic<size_t> bodies_too_large{0};

  // A request read whole suspends its connection until its reply is ready;
  // each suspended connection is woken exactly once (Wake). Stop waits for
  // them, and a little for their replies to go out.
  std::mutex suspended_mutex;
  std::condition_variable suspended_done;
  size_t suspended = 0;
  size_t replying = 0;  // handed requests whose reply has not gone yet

  // Applies the deadlines and watches the parked requests' sockets.
  std::atomic<bool> watch_stop{false};
  std::thread watch_thread;

  void Report(const std::string& text) {
    if (error_sink) error_sink(text);
  }

  // ---- MHD callbacks ----
  // Sees the request target before the library splits or decodes it.
  static void* OnUri(void* cls, const char* uri, MHD_Connection* connection);
  static MHD_Result OnAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload_data, size_t* upload_data_size,
                             void** context);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code);
  // Tells a handled request's reply whether it went out whole.
  static void TellSent(RequestState& state, MHD_RequestTerminationCode code);
  static void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code);

  // ---- a request's life ----
  // Answers on the event thread, before the request is handed on: an error
  // of the request, or a 503 of the server's own limits. Its connection
  // ends with the answer, unless the request was read whole (read_whole)
  // and the reply keeps it.
  MHD_Result AnswerEarly(MHD_Connection* connection, RequestState& state, HttpReply reply, bool read_whole = false);
  MHD_Result Head(MHD_Connection* connection, RequestState& state, const char* method);
  MHD_Result Body(MHD_Connection* connection, RequestState& state, const char* data, size_t size);
  // Read whole: its form values are read; the answer when it is answered
  // now (an error of the request, or a 503 of the server's own limits).
  std::optional<HttpReply> FinishReading(RequestState& state);
  // The client of a request, as far as it is read.
  RequestClient ClientOfRequest(const HttpRequest& request, bool head_only) const;
  // Read whole and not answered: the connection is suspended and the
  // request waits in its client's line for a worker (first at the door
  // when it found no room).
  void HandOn(MHD_Connection* connection, RequestState& state);
  // Puts a suspended request (back) in its client's line for a worker:
  // Hand marks it so in the connection table, Post only queues it.
  void Hand(MHD_Connection* connection, RequestState& state);
  void Post(MHD_Connection* connection, RequestState& state);
  // A 503 for the server's own limits (busy, or stopping): for a request
  // whose head was read, the page it asks for, else plain text. A stop
  // keeps the connection of a request read whole open while its handlers
  // run, so that what its client sent behind it is answered too.
  HttpReply TurnedAwayReply(const HttpRequest* request, bool read_whole = false);
  // At the stop: answers the connections waiting in the system's queue for
  // the library to take them (within stop_queue_wait), then closes the port.
  void ClosePort();
  // Tells those the queue holds now 503 on their sockets (plain HTTP), by
  // due at the latest.
  void TurnAwayQueued(Clock::time_point due);
  // Keeps the port open until the library has taken as many connections as
  // the queue holds now, or until due (HTTPS).
  void LetTheLibraryTakeTheQueue(Clock::time_point due);
  // Once the stop's handlers have ended: its replies go out and what
  // clients have sent is answered, until nothing is owed or until due;
  // connections owed nothing are told of the stop and closed meanwhile.
  void AnswerTheLast(Clock::time_point due);
  // Writes a 503 of the server's own limits straight on a socket (plain
  // HTTP only), whose sending side the caller shuts (or which it closes)
  // right after.
  void Tell503(int fd, const char* text);
  // Answers a suspended request 503: the server is busy, or stopping.
  void TurnAway(MHD_Connection* connection);
  // Does what the connection table decided for other connections.
  void Settle(const ConnectionTable::Moves& moves);
  // Takes a request that only waits out of its line or parking, for the
  // connection table (under its lock); false when it has just started or
  // resumed.
  bool Withdraw(const void* key);
  // On a worker: runs the handler and sees its reply off (parked, held
  // back or sent).
  void Serve(MHD_Connection* connection);
  // The handler waits for work done elsewhere; Unpark when that is done.
  void Park(MHD_Connection* connection, std::shared_ptr<ParkedRequest> token);
  void Unpark(MHD_Connection* connection);
  // Gives a parked request up (its client left, the server stops, or it
  // gave way at the total cap): answered 503, unless its work resumed it
  // already, in which case it runs again and answers itself.
  void GiveUp(MHD_Connection* connection, const std::shared_ptr<ParkedRequest>& token);
  // The reply is ready: sent now, or held back first.
  void Answer(MHD_Connection* connection, RequestState& state);
  // Lets the library go on with a suspended connection: it sends the reply.
  void Wake(MHD_Connection* connection);
  void WatchLoop();
  // Logs the connections the server closed since the last count, by why.
  void ReportCloses();
  static constexpr std::chrono::seconds kClosesCountEvery{10};
  // Waits until no handled request is suspended any more (false when the
  // deadline came first).
  bool AwaitHandlers(Clock::time_point deadline);
};

