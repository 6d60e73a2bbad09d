#pragma once
// A file system of a few bytes for a test of what a full disk does: run()
// runs in a child of the test, in a mount namespace of its own, with a small
// tmpfs mounted on the folder (hiding what the folder held). What run()
// returns comes back as text; "" when this machine lets no test mount one
// (no user namespaces), so the test can skip.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <functional>
#include <string>

inline std::string RunOnSmallFileSystem(const std::string& folder, uintmax_t bytes,
                                        const std::function<std::string()>& run) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    bool ready = unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (ready && uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    ready = ready && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    if (!ready) _exit(0);
    std::string seen;
    try {
      seen = run();
    } catch (const std::exception& e) {
      seen = std::string("exception: ") + e.what();
    }
    if (seen.empty()) seen = "(nothing)";
    const ssize_t written = write(pipe_ends[1], seen.data(), seen.size());
    _exit(written == static_cast<ssize_t>(seen.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof(buffer))) > 0;) seen.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return seen;
}
