#include "platform/service/stop_signal.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

StopSignalWaiter::StopSignalWaiter() {
  sigemptyset(&stop_set_);
  sigaddset(&stop_set_, SIGTERM);
  sigaddset(&stop_set_, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_set_, &previous_);
}

StopSignalWaiter::~StopSignalWaiter() {
  // A second stop request that came in during the orderly stop is answered
  // already; unblocked while pending, it would kill the process at its end.
  const timespec no_wait{};
  while (sigtimedwait(&stop_set_, nullptr, &no_wait) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StopSignalWaiter::Wait() {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&stop_set_, &signal_number) == 0) return signal_number;
  }
}

std::optional<int> StopSignalWaiter::WaitFor(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // now + timeout must not overflow: a timeout beyond the clock's range
  // waits for as long as the clock can count.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  const Clock::time_point deadline =
      timeout <= std::chrono::milliseconds::zero() ? start : timeout >= room ? Clock::time_point::max() : start + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() < 0) return std::nullopt;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
    const int signal_number = sigtimedwait(&stop_set_, nullptr, &ts);
    if (signal_number > 0) return signal_number;
    if (errno == EAGAIN) return std::nullopt;
    // EINTR: another handled signal; wait for the rest of the time.
  }
}
