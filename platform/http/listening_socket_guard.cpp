/*
 * Makes removing a guarded socket from an epoll set that no longer holds it count as success.
 * Guard and Release change the table one atomic exchange at a time, so the epoll_ctl below can
 * read it without a lock.
 */
#include "platform/http/listening_socket_guard.h"

#include <dlfcn.h>
#include <sys/epoll.h>

#include <atomic>
#include <cerrno>

namespace {

// A few servers at once at most (the service runs one; a test two).
constexpr int kPlaces = 16;
std::atomic<int> guarded[kPlaces] = {};  // fd + 1; 0: a free place

bool Guarded(int fd) {
  for (const std::atomic<int>& place : guarded) {
    if (place.load() == fd + 1) return true;
  }
  return false;
}

using EpollCtl = int (*)(int, int, int, epoll_event*);

}  // namespace

namespace listening_socket_guard {

void Guard(int fd) {
  for (std::atomic<int>& place : guarded) {
    // A failed exchange overwrites this with the place's number, so each round starts again from
    // zero.
    int free = 0;
    if (place.compare_exchange_strong(free, fd + 1)) return;
  }
}

void Release(int fd) {
  for (std::atomic<int>& place : guarded) {
    int mine = fd + 1;
    if (place.compare_exchange_strong(mine, 0)) return;
  }
}

}  // namespace listening_socket_guard

extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
  // RTLD_NEXT finds the definition after this one; a plain call would come back here without end.
  static const auto real = reinterpret_cast<EpollCtl>(dlsym(RTLD_NEXT, "epoll_ctl"));
  const int result = real(epfd, op, fd, event);
  if (result != 0 && op == EPOLL_CTL_DEL && errno == ENOENT && Guarded(fd)) return 0;
  return result;
}
