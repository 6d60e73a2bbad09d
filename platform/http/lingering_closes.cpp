/*
 * Reads and discards what clients still send on closing sockets, using one background thread and
 * an epoll set. Linger, called from other threads, registers a duplicate of the socket; Loop
 * drains it and closes it. lingering_ holds the live sockets and order_ their age, both guarded by
 * mutex_; entries of order_ go stale when a socket closes early and are dropped later by Oldest.
 * EndBy stops intake, after which Loop returns once nothing is left.
 */
#include "platform/http/lingering_closes.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

LingeringCloses::LingeringCloses(size_t most, Clock::duration time, size_t max_bytes)
    : most_(most),
      time_(time),
      max_bytes_(max_bytes),
      watch_(epoll_create1(EPOLL_CLOEXEC)),
      wakeup_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wakeup_;
  epoll_ctl(watch_, EPOLL_CTL_ADD, wakeup_, &event);
  // Started last, since Loop uses the epoll set and the other members at once.
  thread_ = std::thread([this] { Loop(); });
}

LingeringCloses::~LingeringCloses() {
  EndBy(Clock::now());
  // The thread uses watch_ and wakeup_ until it returns, so the join precedes their closing.
  thread_.join();
  for (const auto& [fd, lingering] : lingering_) close(fd);
  close(watch_);
  close(wakeup_);
}

void LingeringCloses::Linger(int fd) {
  if (most_ == 0 || fd < 0) return;
  char byte;
  const ssize_t peeked = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // The client has closed its side, or its connection failed: nothing more
  // comes that could reset it.
  if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  // Acts on the connection, not just on this copy: the caller's descriptor can send no more
  // either, so the answer must be written before Linger is called.
  shutdown(copy, SHUT_WR);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the lock in which EndBy sets it, so no socket is added after Loop has seen the
  // set empty and returned.
  if (ending_) {
    close(copy);
    return;
  }
  while (lingering_.size() >= most_ && Oldest() != nullptr) {
    const int oldest = order_.front().fd;
    order_.pop_front();
    CloseLocked(oldest);
  }
  lingering_[copy] = Lingering{std::min(Clock::now() + time_, end_by_), 0, ++serial_};
  order_.push_back(Place{copy, serial_});
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = copy;
  epoll_ctl(watch_, EPOLL_CTL_ADD, copy, &event);
}

void LingeringCloses::EndBy(Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The minimum means a later call can bring the deadline forward but never put it off.
    end_by_ = std::min(end_by_, deadline);
    ending_ = true;
  }
  // Loop may be asleep with a timeout worked out from the old deadline; this wakes it to compute a
  // new one.
  const uint64_t one = 1;
  (void)!write(wakeup_, &one, sizeof(one));
}

size_t LingeringCloses::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lingering_.size();
}

LingeringCloses::Lingering* LingeringCloses::Oldest() {
  while (!order_.empty()) {
    const auto found = lingering_.find(order_.front().fd);
    // Descriptor numbers are reused: if 9 closed with serial 3 and came back with serial 5, the
    // old place {9, 3} no longer matches and is dropped. The caller holds mutex_.
    if (found != lingering_.end() && found->second.serial == order_.front().serial) return &found->second;
    order_.pop_front();
  }
  return nullptr;
}

void LingeringCloses::CloseLocked(int fd) {
  if (lingering_.erase(fd) == 0) return;
  // Closing alone would not end the watch while the caller's descriptor keeps the same socket
  // open, so it is removed explicitly.
  epoll_ctl(watch_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
}

bool LingeringCloses::Drain(int fd, Lingering& lingering) {
  static thread_local char scrap[16 * 1024];
  for (;;) {
    const ssize_t got = recv(fd, scrap, sizeof(scrap), MSG_DONTWAIT);
    if (got > 0) {
      lingering.read += static_cast<size_t>(got);
      // The count runs across calls; exactly max_bytes_ is still allowed, one byte more ends the
      // linger.
      if (lingering.read > max_bytes_) return false;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void LingeringCloses::Loop() {
  epoll_event events[64];
  for (;;) {
    int wait_ms = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Sockets linger in the order they came, each as long: the oldest is
      // due first.
      if (ending_ && lingering_.empty()) return;
      Clock::time_point next = end_by_;
      if (const Lingering* oldest = Oldest()) next = std::min(next, oldest->due);
      if (next != Clock::time_point::max()) {
        // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline. A
        // deadline already past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60 * 1000));
      }
    }
    const int ready = epoll_wait(watch_, events, 64, wait_ms);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeup_) {
        uint64_t count;
        (void)!read(wakeup_, &count, sizeof(count));
        continue;
      }
      const auto found = lingering_.find(fd);
      // The socket may have been closed by Linger, to make room, between the wait and the lock, so
      // it is looked up again.
      if (found != lingering_.end() && !Drain(fd, found->second)) CloseLocked(fd);
    }
    const Clock::time_point now = Clock::now();
    for (const Lingering* oldest = Oldest(); oldest != nullptr; oldest = Oldest()) {
      // Once end_by_ has passed, every socket left is closed, due or not.
      if (oldest->due > now && end_by_ > now) break;
      const int fd = order_.front().fd;
      order_.pop_front();
      CloseLocked(fd);
    }
  }
}
