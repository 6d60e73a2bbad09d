#pragma once
// Requests parked until work done elsewhere (a password check) resumes
// them. The server library watches no suspended socket, so their sockets
// are watched here: a client that leaves (a hang-up or an error; a
// half-close is no leaving) has its request given up (the work then drops
// it unstarted), and the stop gives up the rest.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/parked_request.h"

class ParkedRequests {
 public:
  using Key = const void*;
  using Token = std::shared_ptr<ParkedRequest>;

  ParkedRequests();
  ~ParkedRequests();
  ParkedRequests(const ParkedRequests&) = delete;
  ParkedRequests& operator=(const ParkedRequests&) = delete;

  // Parks the request of key, whose client's socket is watched. False once
  // closed: the caller gives it up itself.
  bool Park(Key key, int socket, Token token);
  // Takes the request out (it resumed, or is given up); null when it was
  // not parked.
  Token Take(Key key);
  // Parks no more; returns those still parked, taken out.
  std::vector<std::pair<Key, Token>> Close();
  // Waits up to `timeout` for clients that closed their side; returns their
  // requests, taken out.
  std::vector<std::pair<Key, Token>> ClientsGone(std::chrono::milliseconds timeout);

 private:
  struct Parked {
    int socket = -1;
    Token token;
  };
  std::mutex mutex_;
  std::unordered_map<Key, Parked> parked_;
  bool closed_ = false;
  const int watch_;  // epoll over the parked sockets
};
