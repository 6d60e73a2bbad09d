#pragma once
// The request as our handlers see it: the raw request target (never decoded),
// method, peer, headers, body, and the request values in our own ordered form.
#include "platform/http/body_buffer.h"
#include "platform/http/http_values.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ParkedRequest;

class HttpRequest {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  HttpRequest(std::string method, std::string target, std::string peer_addr,
              HeaderList headers);

  const std::string& Method() const { return method_; }
  // The request target as received, e.g. "/a/%2e%2e/b?x=1".
  const std::string& Target() const { return target_; }
  // The target before the first "?", not URL-decoded.
  std::string Path() const;
  // The raw text after the first "?" ("" when there is none).
  std::string QueryText() const;
  const std::string& PeerAddr() const { return peer_addr_; }
  // The Host header as the client sent it.
  std::string Host() const { return GetHeader("Host"); }

  // The first header of this name (any case); "" when absent. Header values
  // (cookies included), the target and the body are all kept exactly as the
  // client sent them.
  std::string GetHeader(std::string_view name) const;
  const HeaderList& Headers() const { return headers_; }

  std::string_view Body() const { return body_.View(); }

  // The posted values: the pairs of a form body (URL-encoded or multipart;
  // plain multipart fields are stored URL-encoded, file parts as files). The
  // dispatcher appends the query pairs itself with Params().AddText.
  HttpValues& Params() { return params_; }
  const HttpValues& Params() const { return params_; }
  // The pairs of the query string alone.
  const HttpValues& Query() const;
  // The value of one of them ("" where there is none), found without
  // building the set: what the server asks of every request, even one
  // refused, costs nothing however long its query.
  std::string QueryValue(std::string_view name) const;
  // The cookies of the Cookie header(s), values raw.
  const HttpValues& Cookie() const;

  // On the handler's run after a park, the token it parked with (see
  // ParkedRequest); null on its first run.
  const std::shared_ptr<ParkedRequest>& Resumed() const { return resumed_; }
  // The connection's socket, for work that watches whether its client is
  // still there (-1 without one).
  int ClientSocket() const { return client_socket_; }

  // Used by the server when the body has been read.
  void SetBody(BodyBuffer body) { body_ = std::move(body); }
  void SetBody(std::string_view body) { body_ = BodyBuffer(body); }
  void SetResumed(std::shared_ptr<ParkedRequest> token) { resumed_ = std::move(token); }
  void SetClientSocket(int socket) { client_socket_ = socket; }

 private:
  std::string method_;
  std::string target_;
  std::string peer_addr_;
  HeaderList headers_;
  BodyBuffer body_;
  HttpValues params_;
  // Split on first use, not when the head arrives: a head waiting for its
  // body keeps its text alone, since thousands of pairs split take many
  // times the memory of the text (which the head's size limit bounds). A
  // request is used by one thread at a time.
  mutable std::optional<HttpValues> query_;
  mutable std::optional<HttpValues> cookies_;
  std::shared_ptr<ParkedRequest> resumed_;
  int client_socket_ = -1;
};
