#pragma once
// A file system of a few bytes for a test of what a full disk does: run()
// runs in a child of the test, in a mount namespace of its own, with a small
// file system mounted on the folder (hiding what the folder held), which
// goes when the child ends. What run() returns comes back as text; "" when
// this machine lets no test mount one, so the test can skip.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace small_file_system {

// run() in the child once mountIt() has mounted the file system on the
// folder; root makes the namespace itself, anyone else in a user namespace
// of his own where the machine allows one (tmpfs only: a loop device needs
// the real root).
inline std::string RunWithMount(bool rootOnly, const std::function<bool()>& mountIt,
                                const std::function<std::string()>& run) {
  const uid_t uid = getuid();
  if (rootOnly && uid != 0) return "";
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const gid_t gid = getgid();
    bool ready = unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (ready && uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    ready = ready && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mountIt();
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
  // A child that a signal ended is no machine without mounts: never a skip.
  if (seen.empty() && WIFSIGNALED(status)) return "the test's child ended by signal " + std::to_string(WTERMSIG(status));
  return seen;
}

}  // namespace small_file_system

// A tmpfs of `bytes`, with room for `files` files and folders in all when
// given (its own folder is one).
inline std::string RunOnSmallFileSystem(const std::string& folder, uintmax_t bytes,
                                        const std::function<std::string()>& run, int files = 0) {
  const std::string options =
      "size=" + std::to_string(bytes) + (files > 0 ? ",nr_inodes=" + std::to_string(files) : std::string());
  return small_file_system::RunWithMount(false, [&] {
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }, run);
}

// A file system of `megabytes` made by `makeIt` (a mkfs command, to which
// the image's name is added) in an image file that is loop-mounted (as root
// only, where the mkfs command and a loop device are there). The image goes
// with the mount.
inline std::string RunOnSmallLoopFileSystem(const std::string& folder, int megabytes, const std::string& makeIt,
                                            const std::function<std::string()>& run) {
  return small_file_system::RunWithMount(true, [&] {
    const char* const tmp = std::getenv("TMPDIR");
    std::string image = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/loop-fs-XXXXXX";
    const int fd = mkstemp(image.data());
    if (fd < 0) return false;
    const bool made = ftruncate(fd, static_cast<off_t>(megabytes) << 20) == 0 && close(fd) == 0 &&
                      std::system((makeIt + " '" + image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" +
                                   folder + "' 2>/dev/null")
                                      .c_str()) == 0;
    unlink(image.c_str());
    return made;
  }, run);
}

// An ext4 file system of `megabytes` with blocks of `blockBytes` and no
// blocks reserved for root, as an administrator makes a small data volume.
inline std::string RunOnSmallExt4(const std::string& folder, int megabytes, int blockBytes,
                                  const std::function<std::string()>& run) {
  return RunOnSmallLoopFileSystem(folder, megabytes, "mkfs.ext4 -q -F -m 0 -b " + std::to_string(blockBytes), run);
}

// Fills the folder until `free` bytes are left (never fewer), as the file
// system counts them once its journal has the blocks freed and written: a
// file "filler" grown (allocated ahead where the file system can: btrfs
// counts what is written only later), or cut back where its own blocks of
// bookkeeping took more.
inline void LeaveFree(const std::string& folder, uintmax_t free) {
  const int fd = open((folder + "/filler").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  for (int round = 0; fd >= 0 && round < 12; ++round) {
    sync();
    const uintmax_t available = std::filesystem::space(folder).available;
    struct stat filler{};
    if (available == free || fstat(fd, &filler) != 0) break;
    if (available > free) {
      for (off_t want = static_cast<off_t>(available - free); want > 0; want -= want <= 65536 ? 1024 : want / 8) {
        if (posix_fallocate(fd, filler.st_size, want) == 0) break;
      }
    } else if (ftruncate(fd, filler.st_size - std::min<off_t>(filler.st_size, free - available)) != 0) {
      break;
    }
  }
  // Never less than asked where the file system's count lagged behind
  // (btrfs under load): the filler gives back what is missing.
  for (int round = 0; fd >= 0 && round < 24; ++round) {
    sync();
    const uintmax_t available = std::filesystem::space(folder).available;
    struct stat filler{};
    if (available >= free || fstat(fd, &filler) != 0 || filler.st_size == 0) break;
    const off_t missing = static_cast<off_t>((free - available + 4095) / 4096 * 4096);
    if (ftruncate(fd, filler.st_size - std::min<off_t>(filler.st_size, missing)) != 0) break;
  }
  if (fd >= 0) close(fd);
  sync();
}
