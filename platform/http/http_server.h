#pragma once
// The HTTP(S) server: every method and path goes to one handler, which gets
// our request adapter and fills our reply. Requests run on a worker pool
// sized for handlers that block (database, sleeps after failed logins).
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct HttpServerOptions {
  // Larger request bodies are refused with 413 before the handler runs.
  size_t payload_max_length = 32 * 1024 * 1024;
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  std::chrono::seconds keep_alive_timeout{5};
  // 0: four per processor core, at least 16.
  size_t worker_count = 0;
};

class HttpServer {
 public:
  using Handler = std::function<void(HttpRequest& request, HttpReply& reply)>;
  // Runs before the body is read (the request has no body and no Params yet);
  // returns true when it has answered the request itself. Such an answer
  // carries "Connection: close": its body is never read, and a client that
  // keeps the connection open anyway has its next bytes parsed (and guarded)
  // as a new request.
  using EarlyGuard = std::function<bool(const HttpRequest& request, HttpReply& reply)>;
  // Receives the text of an exception that escaped the handler.
  using ErrorSink = std::function<void(const std::string& text)>;

  // Plain HTTP.
  explicit HttpServer(HttpServerOptions options = {});
  // HTTPS: the callback prepares the TLS context (certificate, key, chain,
  // protocol versions); returning false makes the server invalid.
  HttpServer(const std::function<bool(SSL_CTX& ctx)>& setup_tls, HttpServerOptions options = {});
  // HTTPS from a certificate and its private key (the server takes its own
  // references; the caller keeps and frees its own).
  HttpServer(X509* certificate, EVP_PKEY* private_key, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // False when the TLS set-up failed.
  bool IsValid() const;

  void SetHandler(Handler handler);
  void SetEarlyGuard(EarlyGuard guard);
  void SetErrorSink(ErrorSink sink);

  // Binds the listening socket (SO_REUSEADDR only, so a port another socket
  // holds is refused). Port 0 takes a free port. Throws std::runtime_error
  // when the address cannot be bound.
  void Bind(const std::string& host, int port);
  // The bound port, or -1 before Bind.
  int Port() const;

  // Serves on a thread of its own until Stop.
  void Start();
  // Stops accepting, waits until running requests have ended and the worker
  // threads are gone. Safe to call more than once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
