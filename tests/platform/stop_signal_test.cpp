#include "platform/service/stop_signal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Each case runs in a child process, so no signal can reach other test
// threads; the child's exit code is the signal its waiter returned.
template <typename Body>
int ExitCodeOfChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(StopSignalWaiter, StopArrivingDuringStartIsNotLost) {
  const int code = ExitCodeOfChild([] {
    StopSignalWaiter waiter;
    kill(getpid(), SIGTERM);  // the stop arrives while "starting"
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return waiter.Wait();
  });
  EXPECT_EQ(code, SIGTERM);
}

TEST(StopSignalWaiter, WaitsForSignalFromAnotherProcess) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    StopSignalWaiter waiter;
    const char byte = 1;
    (void)!write(ready[1], &byte, 1);
    const auto got = waiter.WaitFor(std::chrono::seconds(20));
    _exit(got ? *got : 99);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SIGINT);
}

TEST(StopSignalWaiter, WaitForTimesOutWithoutSignal) {
  const int code = ExitCodeOfChild([] {
    StopSignalWaiter waiter;
    return waiter.WaitFor(std::chrono::milliseconds(50)) ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(StopSignalWaiter, ThreadsStartedLaterInheritTheBlock) {
  // A signal sent to the process while a worker thread runs must still reach
  // the waiter, not kill the process through the worker.
  const int code = ExitCodeOfChild([] {
    StopSignalWaiter waiter;
    std::thread worker([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    kill(getpid(), SIGTERM);
    const int got = waiter.Wait();
    worker.join();
    return got;
  });
  EXPECT_EQ(code, SIGTERM);
}

TEST(StopSignalWaiter, WaitForTheLongestTimeoutStillTakesTheStop) {
  const int code = ExitCodeOfChild([] {
    StopSignalWaiter waiter;
    kill(getpid(), SIGTERM);
    const auto got = waiter.WaitFor(std::chrono::milliseconds::max());
    return got ? *got : 99;
  });
  EXPECT_EQ(code, SIGTERM);
}

TEST(StopSignalWaiter, SecondStopDuringTheOrderlyStopDoesNotKillTheProcess) {
  const int code = ExitCodeOfChild([] {
    {
      StopSignalWaiter waiter;
      kill(getpid(), SIGTERM);
      waiter.Wait();
      kill(getpid(), SIGINT);  // pressed again while stopping
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
