#pragma once
// Connections closed while their client may still be sending. Closed at
// once, a socket with bytes still arriving is reset, and a reset makes the
// client's system throw away what it received and has not read yet: the
// answer written just before the close (a 503, a 413) with it. So the close
// is made in stages (RFC 9112, 9.6): the sending side is shut, so the answer
// ends with the connection's end, and what still arrives is read and thrown
// away until the client closes too, for a bounded time and amount; then the
// socket is closed. This works the same under TLS: only the bytes under it
// are read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

class LingeringCloses {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `most` sockets linger at once (the one lingering longest is
  // closed to make room), each for at most `time` and `max_bytes` read.
  LingeringCloses(size_t most, Clock::duration time, size_t max_bytes);
  // Waits for the lingers to end (at once, without EndBy).
  ~LingeringCloses();
  LingeringCloses(const LingeringCloses&) = delete;
  LingeringCloses& operator=(const LingeringCloses&) = delete;

  // Lets a copy of the socket linger, unless its client has closed or
  // failed already (nothing to wait for); the caller closes its own as
  // usual. Shuts the sending side.
  void Linger(int fd);
  // Takes no more, and ends every linger by `deadline` at the latest (a
  // stop): the destructor then waits for them.
  void EndBy(Clock::time_point deadline);
  size_t Count() const;

 private:
  struct Lingering {
    Clock::time_point due;
    size_t read = 0;
    uint64_t serial = 0;  // tells a socket number taken again apart
  };
  struct Place {
    int fd;
    uint64_t serial;
  };
  void Loop();
  // Reads what has come; false when the linger is over.
  bool Drain(int fd, Lingering& lingering);
  void CloseLocked(int fd);
  // The oldest lingering socket, order_ cleared of those closed since.
  Lingering* Oldest();

  const size_t most_;
  const Clock::duration time_;
  const size_t max_bytes_;
  const int watch_;   // epoll over the lingering sockets
  const int wakeup_;  // eventfd: a deadline moved, or the end
  mutable std::mutex mutex_;
  std::unordered_map<int, Lingering> lingering_;
  std::deque<Place> order_;  // oldest first; may hold sockets closed since
  uint64_t serial_ = 0;
  Clock::time_point end_by_ = Clock::time_point::max();
  bool ending_ = false;
  std::thread thread_;
};
