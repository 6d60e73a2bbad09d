#pragma once
// Runs a step in a child process, so that a signal that ends it (SIGBUS from
// a mapping the file system cannot back) is seen by the test, not suffered.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// What run() returns in the child, or how the child ended without an answer.
inline std::string InChild(const std::function<std::string()>& run) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string seen = run();
    (void)!write(ends[1], seen.data(), seen.size());
    _exit(0);
  }
  close(ends[1]);
  std::string seen;
  char buffer[1024];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof(buffer))) > 0;) seen.append(buffer, n);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The sanitizer build reports a SIGBUS itself and exits with 1.
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return seen.empty() ? "ended unanswered, exit code " + std::to_string(WEXITSTATUS(status)) : seen;
}
