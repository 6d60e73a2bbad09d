#pragma once
// The HTTP(S) server: every method and path goes to one handler, which gets
// our request adapter and fills our reply. Connections are served by an
// event-driven server library (libmicrohttpd): a request reaches a worker
// only when its head and body have arrived whole; a reply held back
// (HttpReply::DelayBy) and a request parked for work done elsewhere
// (HttpReply::Park) wait without one, and a held reply keeps none of its
// request. A request read whole waits for a worker in its client's line
// (WorkerLanes), and is always answered: its reply, or a 503 with
// Retry-After when it is given up (but for one whose handler outlives a
// stop, see Stop). front_door.md states every bound and who gives way at
// it. Every accepted connection sends without delay (TCP_NODELAY).
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/http/http_server_options.h"

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Why the server turns a request away for its own limits (503); the web
// side says the same where a login alone finds no time to be checked.
inline constexpr char kServerBusyText[] = "The server is busy. Please try again in a moment.";

// The client a request belongs to (a user, or an address), whether that is
// a signed-in user, and whether it is a long request: it waits in that
// client's line for a worker.
struct RequestClient {
  std::string key;
  bool long_request = false;
  bool signed_in = false;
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
  // Names the client of a request, on an event thread (so it must be
  // quick): once its head is read (head_only: its query and body must not
  // be read yet), and again once it is read whole (its body may name the
  // session); without one, each address is a client.
  using ClientOf = std::function<RequestClient(const HttpRequest& request, bool head_only)>;
  // Writes the page of a 503 that turns a request away for the server's own
  // limits (text: why; the status, Retry-After and close are set already),
  // for a request whose head was read; without one the text is the page.
  // Runs on an event thread or a worker, so it must be quick.
  using TurnAwayPage = std::function<void(const HttpRequest& request, const std::string& text, HttpReply& reply)>;
  // Receives the text of an exception that escaped the handler.
  using ErrorSink = std::function<void(const std::string& text)>;
  // Receives the description of each TLS alert a client sends (HTTPS).
  using TlsAlertSink = std::function<void(const std::string& description)>;
  // Makes running handlers give up what they wait on (a lock, a long
  // query) so that they end soon, changing nothing, and turn their request
  // away (HttpReply::TurnAway). Called once by a stop whose wait for
  // running handlers has run out.
  using StopInterrupt = std::function<void()>;
  // Told each time a connection has closed, whatever ended it (also in the
  // middle of a head or a body, when no handler ran): what it held is free.
  using ConnectionEndSink = std::function<void()>;
  // Headers every reply carries, the server's own answers too (a reply
  // that sets one itself keeps its own).
  using ReplyHeaders = std::vector<std::pair<std::string, std::string>>;

  // Plain HTTP.
  explicit HttpServer(HttpServerOptions options = {});
  // HTTPS: the callback prepares a TLS context with the certificate, its
  // key and chain, which the server takes over; returning false makes the
  // server invalid. TLS 1.2 is the oldest version served.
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
  void SetClientOf(ClientOf client_of);
  void SetReplyHeaders(ReplyHeaders headers);
  void SetTurnAwayPage(TurnAwayPage page);
  void SetErrorSink(ErrorSink sink);
  void SetTlsAlertSink(TlsAlertSink sink);
  void SetConnectionEndSink(ConnectionEndSink sink);
  void SetStopInterrupt(StopInterrupt interrupt);

  // Binds the listening socket (SO_REUSEADDR only, so a port another socket
  // holds is refused). Port 0 takes a free port. Throws std::runtime_error
  // when the address cannot be bound.
  void Bind(const std::string& host, int port);
  // The bound port, or -1 before Bind.
  int Port() const;

  // Serves on threads of its own until Stop. Throws std::runtime_error when
  // the server library cannot start (for example a certificate it refuses).
  void Start();
  // Closes parking, answers at once what only waits (parked requests,
  // requests in their lines for a worker, those at the door: 503 "The
  // service is stopping"; held-back replies go out), answers what the
  // port's backlog holds (within stop_queue_wait) and closes the port, and
  // waits up to stop_wait for running handlers to end; those still running
  // then are interrupted (StopInterrupt) and waited for stop_interrupt_wait
  // more. Once no handler runs, its 503s close their connections and each
  // connection owed no answer is told and closed at once (plain HTTP; over
  // HTTPS it is left to be read and answered until the end); it waits until
  // replies have gone out and requests whose client has sent them are read
  // and answered (at most stop_reply_wait, see the options), and closes
  // every connection, whatever its client is doing. Returns false when handlers
  // still run after all that: they are cut off from their clients, and
  // nothing they can reach is freed; the destructor waits for them to end.
  // Whoever cannot wait (a service whose stop must end) keeps the server,
  // and what its handlers use, to the end of the process. Safe to call
  // more than once.
  bool Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
