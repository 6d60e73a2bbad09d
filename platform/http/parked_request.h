#pragma once
// A request whose handler has handed a slow part of its work (a password
// check) to threads of their own. Meanwhile the request holds no worker;
// when the work is done, Resume puts it back in line and the handler runs
// again from the start on the same request, which hands it this token
// (HttpRequest::Resumed) with the work's result. A handler that parks keeps
// what it did before parking repeatable: it reads, it writes nothing.
// Derive from it to carry the result, typed.
//
// The server gives the request up (Abandon) when its client leaves or the
// server stops; the work then drops it unstarted (OnAbandon). The work also
// asks ClientGone just before it starts: the server's watch of the socket
// may not have seen the client leave yet.
#include <functional>
#include <memory>
#include <mutex>

class HttpReply;
class HttpRequest;

class ParkedRequest {
 public:
  // The request's connection socket, watched for the client leaving (-1:
  // none, as in tests without sockets).
  explicit ParkedRequest(int client_socket = -1) : client_socket_(client_socket) {}
  virtual ~ParkedRequest() = default;
  ParkedRequest(const ParkedRequest&) = delete;
  ParkedRequest& operator=(const ParkedRequest&) = delete;

  // For the work. Resume puts the request back in line for a worker; only
  // the first call counts, and none after Abandon. Safe from any thread,
  // also before the handler's run has ended.
  void Resume();
  // True when the request was given up, or its client has left (a hang-up
  // or an error on its socket; a client that only half-closed waits for its
  // answer): the work is not worth starting.
  bool ClientGone() const;
  // Run once, on the server's thread, when the request is given up before
  // it resumed: the work takes it out of its queue.
  void OnAbandon(std::function<void()> drop_work);

  // For the server. Attach gives what Resume runs; it returns true when the
  // request was resumed already (the caller then goes on at once; `resume`
  // is not kept), false when it waits or was given up. Abandon gives the
  // request up unless it was resumed already, and returns true when it did:
  // the caller answers it now, and a later Resume does nothing.
  bool Attach(std::function<void()> resume);
  bool Abandon();

 private:
  const int client_socket_;
  mutable std::mutex mutex_;
  bool resumed_ = false;
  bool abandoned_ = false;
  std::function<void()> resume_;
  std::function<void()> drop_work_;
};

// One run of a handler on a request, as the server makes every run: on a
// fresh reply; a reply that parks hands its token to the request's next
// run (HttpRequest::Resumed), and is returned (null: the reply is final).
std::shared_ptr<ParkedRequest> RunParkable(const std::function<void(HttpRequest&, HttpReply&)>& handler,
                                           HttpRequest& request, HttpReply& reply);
