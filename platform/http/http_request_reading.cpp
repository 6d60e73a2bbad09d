// A request as it arrives: its head and body are checked and kept, and
// whatever must be answered before the request is read whole is answered
// here.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "platform/http/body_framing.h"
#include "platform/http/header_lines.h"
#include "platform/http/http_server_impl.h"
#include "platform/http/multipart_form.h"

using namespace http_server_inside;

namespace {

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HttpRequest::HeaderList*>(cls)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

size_t CountOf(std::string_view text, char c) { return static_cast<size_t>(std::count(text.begin(), text.end(), c)); }

// The library hands the target over as a C string: a NUL byte in the
// request line would cut it short ("/a.js\0.png" read as "/a.js"). In its
// copy of the line only blanks or NULs stand between the target's end and the
// protocol version; anything else there was part of the target.
bool WholeTarget(const RequestState& state, const char* version) {
  if (state.target_end == nullptr || version == nullptr || *version == '\0') return true;
  if (version <= state.target_end || version - state.target_end > 64) return false;
  for (const char* p = state.target_end; p < version; ++p) {
    if (*p != '\0' && *p != ' ' && *p != '\t') return false;
  }
  return true;
}

}  // namespace

void* HttpServer::Impl::OnUri(void* cls, const char* uri, MHD_Connection* connection) {
  Impl& impl = *static_cast<Impl*>(cls);
  ConnectionContext* context = ContextOf(connection);
  if (context == nullptr) return nullptr;
  // A request that MHD ended without telling us is replaced here, at the
  // latest, or freed with its connection.
  context->request = std::make_unique<RequestState>();
  RequestState& state = *context->request;
  state.target = uri ? uri : "";
  state.target_end = uri ? uri + state.target.size() : nullptr;
  // Our handlers read the query from this copy. The library would also
  // split it into records of its own in the connection's fixed memory,
  // where a query of a few hundred pairs leaves no room for the reply, and
  // the library then neither answers nor closes. This callback is where the
  // library lets us work on the target before it parses it: ending the text
  // after the "?" leaves it an empty query to split.
  if (const char* query = uri ? std::strchr(uri, '?') : nullptr; query != nullptr && query[1] != '\0') {
    const_cast<char*>(query)[1] = '\0';
  }
  impl.connections->HeadStarted(connection, Clock::now());
  return &state;
}

MHD_Result HttpServer::Impl::OnAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                      const char* version, const char* upload_data, size_t* upload_data_size,
                                      void** context) {
  Impl& impl = *static_cast<Impl*>(cls);
  auto* state = static_cast<RequestState*>(*context);
  if (state == nullptr) {
    ConnectionContext* owner = ContextOf(connection);
    if (owner == nullptr) return MHD_NO;
    owner->request = std::make_unique<RequestState>();
    state = owner->request.get();
    state->target = url ? url : "";
    *context = state;
  }
  if (!state->head_seen) {
    state->head_seen = true;
    if (!WholeTarget(*state, version)) {
      return impl.AnswerEarly(connection, *state, ErrorReply(impl.options, 400, "Bad request line"));
    }
    return impl.Head(connection, *state, method ? method : "");
  }
  if (*upload_data_size > 0) {
    const size_t size = *upload_data_size;
    *upload_data_size = 0;
    if (state->step != RequestState::Step::Reading) return MHD_YES;
    return impl.Body(connection, *state, upload_data, size);
  }
  switch (state->step) {
    case RequestState::Step::Reading:
      if (std::optional<HttpReply> answer = impl.FinishReading(*state)) {
        return impl.AnswerEarly(connection, *state, std::move(*answer), /*read_whole=*/true);
      }
      impl.HandOn(connection, *state);
      return MHD_YES;
    case RequestState::Step::Answered:
      return MHD_YES;
    case RequestState::Step::Handed:
      if (!state->reply_ready.load()) return MHD_YES;
      impl.connections->Answering(connection);
      return Queue(connection, state->reply, impl.reply_headers);
  }
  return MHD_NO;
}

std::optional<HttpReply> HttpServer::Impl::FinishReading(RequestState& state) {
  if (state.error_status == 503) return TurnedAwayReply(state.request.get());
  if (state.error_status != 0) return ErrorReply(options, state.error_status, state.error_text);
  HttpRequest& request = *state.request;
  const std::string content_type = request.GetHeader("Content-Type");
  if (StartsWith(content_type, "multipart/form-data") || StartsWith(content_type, "Multipart/")) {
    switch (ParseMultipartForm(content_type, state.body.View(), request.Params(), options.max_values)) {
      case MultipartResult::Ok:
        break;
      case MultipartResult::TooManyParts:
        return ErrorReply(options, 413, "Too many values");
      case MultipartResult::Malformed:
        return ErrorReply(options, 400, "Malformed form data");
    }
  } else {
    request.Params().AddText(state.body.View());
  }
  request.SetBody(std::move(state.body));
  // After the form is read: a login form turned away keeps what was typed.
  if (stopping.load()) return TurnedAwayReply(state.request.get(), /*read_whole=*/true);
  return std::nullopt;
}

MHD_Result HttpServer::Impl::AnswerEarly(MHD_Connection* connection, RequestState& state, HttpReply reply,
                                         bool read_whole) {
  state.step = RequestState::Step::Answered;
  state.body.Clear();
  connections->Answering(connection);
  // Its body is never read: the connection ends with this reply. (One read
  // whole goes on when its reply says so: a stop's 503.)
  if (!read_whole) reply.CloseConnection();
  return Queue(connection, reply, reply_headers);
}

MHD_Result HttpServer::Impl::Head(MHD_Connection* connection, RequestState& state, const char* method) {
  const auto error = [&](int status, const char* text) {
    return AnswerEarly(connection, state, ErrorReply(options, status, text));
  };
  if (!WellFormedHeaderLines(connection)) return error(400, "Malformed header line");
  HttpRequest::HeaderList headers;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &headers);
  if (headers.size() > options.max_header_lines) return error(431, "Too many header lines");
  const size_t target_pairs = CountOf(state.target, '&') + 1;
  size_t cookie_pairs = 0;
  for (const auto& [name, value] : headers) {
    if (SameTextNoCase(name, "Cookie")) cookie_pairs += CountOf(value, ';') + 1;
  }
  if (target_pairs > options.max_values || cookie_pairs > options.max_values) return error(413, "Too many values");
  const BodyFraming framing = FramingOf(headers, options.payload_max_length);
  switch (framing.verdict) {
    case BodyFraming::Verdict::Ok:
      break;
    case BodyFraming::Verdict::Invalid:
      return error(400, "Bad message framing");
    case BodyFraming::Verdict::UnknownCoding:
      return error(501, "Transfer coding not supported");
    case BodyFraming::Verdict::TooLarge:
      return error(413, "Request body too large");
  }
  state.body_ceiling = framing.length.value_or(options.payload_max_length);
  const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  state.request = std::make_unique<HttpRequest>(method, std::move(state.target),
                                                AddressText(peer ? peer->client_addr : nullptr), std::move(headers));
  state.request->SetClientSocket(SocketOf(connection));
  if (guard) {
    HttpReply reply;
    bool answered = false;
    try {
      answered = guard(*state.request, reply);
    } catch (const std::exception& e) {
      Report(std::string("Unhandled exception in request guard: ") + e.what());
      reply = HttpReply();
      reply.SetStatus(500, "Internal Server Error");
      answered = true;
    }
    if (answered) return AnswerEarly(connection, state, std::move(reply));
  }
  // One without room is read only with a small body, and then waits at
  // the door.
  const bool small_body = !framing.chunked && framing.length.value_or(0) <= options.body_small_bytes;
  ConnectionTable::Moves moves;
  const RequestClient client = ClientOfRequest(*state.request, /*head_only=*/true);
  const ConnectionTable::Start start =
      connections->BodyStarted(connection, small_body, client.key, client.signed_in, Clock::now(), moves);
  Settle(moves);
  switch (start) {
    case ConnectionTable::Start::Go:
      return MHD_YES;
    case ConnectionTable::Start::TurnAway:
      return AnswerEarly(connection, state, TurnedAwayReply(state.request.get()));
    case ConnectionTable::Start::Gone:
      break;
  }
  return MHD_NO;
}

MHD_Result HttpServer::Impl::Body(MHD_Connection* connection, RequestState& state, const char* data, size_t size) {
  const std::string_view chunk(data, size);
  state.received += size;
  // A body its connection cannot go on with ends it at once: the library
  // cannot answer in the middle of a body.
  const auto end_connection = [&] {
    state.step = RequestState::Step::Answered;
    state.body.Clear();
    return MHD_NO;
  };
  // Counted as it arrives, whatever the transfer encoding. Its client is
  // told why on the socket (the close lingers, so that it reads it).
  if (state.received > options.payload_max_length) {
    ++bodies_too_large;
    if (!tls) {
      HttpReply too_large = ErrorReply(options, 413, "Request body too large");
      Tell(SocketOf(connection), ReplyBytes(too_large, reply_headers));
    }
    return end_connection();
  }
  // Read to its end without being kept, and answered once read.
  const auto read_without_keeping = [&](int status, const char* text) {
    if (state.error_status == 0) {
      state.error_status = status;
      state.error_text = text;
    }
    state.body.Clear();
  };
  if (state.error_status == 0) {
    state.body_pairs += CountOf(chunk, '&');
    // It is within the size limit: its answer follows when it is complete.
    if (state.body_pairs > options.max_values) read_without_keeping(413, "Too many values");
  }
  const bool kept = state.error_status == 0;
  const size_t capacity = kept ? state.body.CapacityFor(size, state.body_ceiling) : 0;
  switch (connections->BodyArrived(connection, size, capacity, Clock::now())) {
    case ConnectionTable::Verdict::Keep:
      break;
    case ConnectionTable::Verdict::Gone:
      return end_connection();
    case ConnectionTable::Verdict::Discard:
      // No memory for it.
      read_without_keeping(503, kBusyText);
      return MHD_YES;
  }
  if (!kept) return MHD_YES;
  try {
    state.body.Append(chunk, state.body_ceiling);
  } catch (const std::bad_alloc&) {
    // No memory for it: its answer follows when it is complete.
    read_without_keeping(503, kBusyText);
  }
  return MHD_YES;
}

