#include "platform/http/queued_connections.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstddef>

std::optional<size_t> QueuedConnections(int listen_fd) {
  // For a listening socket the kernel reports the length of its queue of
  // connections made where a connection reports its unacknowledged
  // segments (and the queue's limit where it reports those acknowledged
  // selectively).
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (getsockopt(listen_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_unacked) + sizeof(info.tcpi_unacked) || info.tcpi_state != TCP_LISTEN) {
    return std::nullopt;
  }
  return info.tcpi_unacked;
}

size_t TurnAwayQueued(int listen_fd, std::chrono::steady_clock::time_point due,
                      const std::function<void(int fd)>& turn_away) {
  // The queue is first in, first out: the first `queued` taken are those
  // that were there.
  const size_t queued = QueuedConnections(listen_fd).value_or(SIZE_MAX);
  size_t taken = 0;
  while (taken < queued && std::chrono::steady_clock::now() < due) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    // One whose client hung up while it waited was one of them.
    if (fd < 0 && errno == ECONNABORTED) {
      ++taken;
      continue;
    }
    if (fd < 0) break;
    ++taken;
    turn_away(fd);
  }
  return taken;
}
