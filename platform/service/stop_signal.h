#pragma once
// The stop request of the foreground service: SIGTERM or SIGINT. Create the
// waiter on the main thread before any other thread starts: the signals are
// blocked from then on (threads started later inherit the mask), so a stop
// that arrives while the service is still starting stays pending and is
// taken by the next Wait instead of being lost or killing the process.
#include <chrono>
#include <optional>

#include <signal.h>

class StopSignalWaiter {
 public:
  StopSignalWaiter();
  // Drops stop requests still pending (the stop is under way or done), then
  // restores the calling thread's previous mask.
  ~StopSignalWaiter();
  StopSignalWaiter(const StopSignalWaiter&) = delete;
  StopSignalWaiter& operator=(const StopSignalWaiter&) = delete;

  // Blocks until SIGTERM or SIGINT is pending; returns the signal number.
  int Wait();
  // Like Wait, but gives up after the timeout (std::nullopt); a timeout of
  // zero or less only takes a stop that is already pending.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);

 private:
  sigset_t stop_set_;
  sigset_t previous_;
};
