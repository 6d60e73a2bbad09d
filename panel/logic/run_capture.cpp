/*
 * Starts a program with its output tied to a pipe and gathers that output until the pipe closes or
 * the time runs out. The child is then reaped, and an exit code is reported only for a normal end
 * within the limit.
 */
#include "panel/logic/run_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

CapturedRun RunAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  CapturedRun run;
  if (argv.empty()) return run;
  int out[2];
  // Close-on-exec drops the child's original pipe ends, while the copies made as 1 and 2 stay
  // open.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, the read below would never see the end of the output.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes round again, and the check at the top then ends the run.
    if (ready <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past 1 MiB the output is still read but dropped, so that the child does not block on a full
    // pipe.
    if (run.output.size() < 1024 * 1024) run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Also needed after the kill, or the child would remain as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}
