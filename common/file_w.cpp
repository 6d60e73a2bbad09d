/*
 * Wraps one POSIX file descriptor whose offset the kernel keeps, so a read or write continues
 * where the last call or Seek left it. A Handle of -1 marks the closed state, which RequireOpen
 * turns into an exception. Open has to come first; the destructor closes a file still open.
 */
#include "common/file_w.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"

namespace {
void RequireOpen(const TFileW& file) {
  if (!file.IsOpen()) throw Exception("File not open.");
}
}  // namespace

TFileW::~TFileW() { Close(); }

// A file still open is closed first, so its descriptor is not lost. O_CREAT goes with read access
// too: reading a missing path creates an empty file.
void TFileW::Open(const std::string& path, uint32_t access, uint32_t /*share*/) {
  if (IsOpen()) Close();
  const bool wantRead = (access & GENERIC_READ) != 0;
  const bool wantWrite = (access & GENERIC_WRITE) != 0;
  int flags = wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  const int fd = open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved at once, because building the exception's message may change errno.
    const int error = errno;
    throw EFileOpen(path, error);
  }
  Handle = fd;
  path_ = path;
}

void TFileW::Write(const void* buffer, uint64_t count) {
  RequireOpen(*this);
  const char* data = static_cast<const char*>(buffer);
  while (count > 0) {
    // write may take fewer bytes than asked; the loop then goes on behind them.
    const ssize_t n = ::write(Handle, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      throw Exception("Cannot write file " + path_ + ": " + std::strerror(error));
    }
    data += n;
    count -= static_cast<uint64_t>(n);
  }
}

uint64_t TFileW::Read(void* buffer, uint64_t count) {
  RequireOpen(*this);
  char* data = static_cast<char*>(buffer);
  uint64_t total = 0;
  while (total < count) {
    const ssize_t n = ::read(Handle, data + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here, with the bytes read so far as the result.
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  return total;
}

uint64_t TFileW::Size() {
  RequireOpen(*this);
  struct stat st;
  if (fstat(Handle, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void TFileW::Seek(uint64_t position) {
  RequireOpen(*this);
  lseek(Handle, static_cast<off_t>(position), SEEK_SET);
}

int64_t TFileW::Position() { return lseek(Handle, 0, SEEK_CUR); }

bool TFileW::Truncate(uint64_t position) {
  // ftruncate leaves the offset alone; without the Seek a later write could start past the cut and
  // leave a gap of zeros.
  Seek(position);
  return ftruncate(Handle, static_cast<off_t>(position)) == 0;
}

void TFileW::Close() {
  if (!IsOpen()) return;
  close(Handle);
  Handle = -1;
}
