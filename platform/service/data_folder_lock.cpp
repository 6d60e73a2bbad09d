#include "platform/service/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) close(fd_);
}

DataFolderLock::Outcome DataFolderLock::Acquire(const std::string& folder) {
  if (fd_ >= 0) return Outcome::Held;
  // Not inherited by programs the service starts, and never through a link.
  const int fd = open((folder + kServiceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Outcome::Failed;
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool inUse = errno == EWOULDBLOCK;
    close(fd);
    return inUse ? Outcome::InUse : Outcome::Failed;
  }
  fd_ = fd;
  return Outcome::Held;
}
