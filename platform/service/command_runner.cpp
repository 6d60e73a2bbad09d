#include "platform/service/command_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int PosixCommandRunner::Run(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return WaitForExit(pid);
}

bool PosixCommandRunner::Spawn(const std::vector<std::string>& argv, int* startedPid) {
  if (startedPid != nullptr) *startedPid = 0;
  if (argv.empty()) return false;
  std::vector<char*> args = ArgvPointers(argv);
  // Double fork: the program runs in a session of its own and is reparented,
  // so it never lingers as our zombie (which would still look alive).
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  // The intermediate child tells the program's process id through its own
  // pipe (the other one carries only the program's exec failure).
  int pidPipe[2];
  if (pipe2(pidPipe, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    for (int fd : {ready[0], ready[1], pidPipe[0], pidPipe[1]}) close(fd);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) _exit(1);
    if (grandchild > 0) {
      (void)!write(pidPipe[1], &grandchild, sizeof(grandchild));
      _exit(0);
    }
    execvp(args[0], args.data());
    const char failed = 1;
    (void)!write(ready[1], &failed, 1);
    _exit(127);
  }
  close(ready[1]);
  close(pidPipe[1]);
  const bool intermediate_ok = WaitForExit(child) == 0;
  pid_t program = 0;
  ssize_t got;
  do {
    got = read(pidPipe[0], &program, sizeof(program));
  } while (got < 0 && errno == EINTR);
  close(pidPipe[0]);
  if (got == static_cast<ssize_t>(sizeof(program)) && startedPid != nullptr) *startedPid = program;
  // The pipe closes on a successful exec; a byte means exec failed.
  char failed = 0;
  do {
    got = read(ready[0], &failed, 1);
  } while (got < 0 && errno == EINTR);
  close(ready[0]);
  const bool started = intermediate_ok && got == 0;
  if (!started && startedPid != nullptr) *startedPid = 0;
  return started;
}
