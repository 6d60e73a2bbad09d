/*
 * Keeps parked requests in a map by key and watches their sockets through one epoll set, whose
 * events carry the key back. Whoever takes an entry out of the map, by Take, ClientsGone or Close,
 * alone receives its token from it. The mutex guards the map and the closed flag.
 */
#include "platform/http/parked_requests.h"

#include <sys/epoll.h>
#include <unistd.h>

ParkedRequests::ParkedRequests() : watch_(epoll_create1(EPOLL_CLOEXEC)) {}

ParkedRequests::~ParkedRequests() { close(watch_); }

bool ParkedRequests::Park(Key key, int socket, Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  parked_[key] = Parked{socket, std::move(token)};
  // Only a hang-up or an error means the client left (epoll reports them
  // unasked): one that half-closed after its request still waits for it.
  epoll_event watch{};
  watch.events = 0;
  watch.data.ptr = const_cast<void*>(key);
  epoll_ctl(watch_, EPOLL_CTL_ADD, socket, &watch);
  return true;
}

ParkedRequests::Token ParkedRequests::Take(Key key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = parked_.find(key);
  if (found == parked_.end()) return nullptr;
  // Out of the set before the entry goes, since the socket's number is known only from the entry.
  epoll_ctl(watch_, EPOLL_CTL_DEL, found->second.socket, nullptr);
  Token token = std::move(found->second.token);
  parked_.erase(found);
  return token;
}

std::vector<std::pair<ParkedRequests::Key, ParkedRequests::Token>> ParkedRequests::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  std::vector<std::pair<Key, Token>> taken;
  for (auto& [key, parked] : parked_) {
    epoll_ctl(watch_, EPOLL_CTL_DEL, parked.socket, nullptr);
    taken.emplace_back(key, std::move(parked.token));
  }
  parked_.clear();
  return taken;
}

std::vector<std::pair<ParkedRequests::Key, ParkedRequests::Token>> ParkedRequests::ClientsGone(
    std::chrono::milliseconds timeout) {
  epoll_event events[64];
  // Waits without the mutex, so Park and Take go on meanwhile. More than 64 events are left for
  // the next call.
  const int ready = epoll_wait(watch_, events, 64, static_cast<int>(timeout.count()));
  std::vector<std::pair<Key, Token>> gone;
  for (int i = 0; i < ready; ++i) {
    const Key key = events[i].data.ptr;
    // Null when the request was taken between the event and this line; it is then somebody else's
    // to finish.
    if (Token token = Take(key)) gone.emplace_back(key, std::move(token));
  }
  return gone;
}
