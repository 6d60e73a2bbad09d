#include "platform/service/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kNoteRoom = 4096;

// Allocated beyond the file's end, so that writing a note there later takes
// no new room, on btrfs too (a block allocated ahead is written where it
// lies the first time). Where the folder has no room now, there is none.
bool KeepRoomForNote(int fd) {
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kNoteRoom);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EOPNOTSUPP;
}

}  // namespace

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
  KeepRoomForNote(fd_);
  return Outcome::Held;
}

bool DataFolderLock::LeaveNote(const std::string& note) {
  // Into the block kept for it, ended by a line feed: whatever an earlier
  // note left behind it is not read.
  const std::string line = note + "\n";
  if (fd_ < 0 || line.size() > kNoteRoom || note.find('\n') != std::string::npos) return false;
  return pwrite(fd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()) && fdatasync(fd_) == 0;
}

std::string DataFolderLock::TakeNote() {
  if (fd_ < 0) return std::string();
  char text[kNoteRoom];
  const ssize_t got = pread(fd_, text, sizeof text, 0);
  if (got <= 0) return std::string();
  // Its room is kept anew for the next note.
  if (ftruncate(fd_, 0) == 0) KeepRoomForNote(fd_);
  const std::string note(text, static_cast<size_t>(got));
  const size_t end = note.find('\n');
  return end == std::string::npos ? std::string() : note.substr(0, end);
}
