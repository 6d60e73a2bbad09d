#pragma once
// Owner of one open file with unbuffered reads and writes at an explicit
// position (the log files).
#include <cstdint>
#include <string>

#include "common/errors.h"

// Access and share flags of TFileW::Open (share flags are accepted and ignored).
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 0x1u;
constexpr uint32_t FILE_SHARE_WRITE = 0x2u;

// "Cannot open file " + path, with the system's errno of the failure for
// whoever can say more (a full folder).
class EFileOpen : public Exception {
 public:
  EFileOpen(const std::string& path, int systemErrno) : Exception("Cannot open file " + path), systemErrno(systemErrno) {}
  int systemErrno;
};

class TFileW {
 public:
  int Handle = -1;  // file descriptor, -1 when no file is open

  TFileW() = default;
  ~TFileW();
  TFileW(const TFileW&) = delete;
  TFileW& operator=(const TFileW&) = delete;

  // Opens the file, creating it (mode 0600) when missing; position 0.
  // EFileOpen ("Cannot open file " + path) on failure.
  void Open(const std::string& path, uint32_t access, uint32_t share = FILE_SHARE_READ);
  // Writes all count bytes at the position and advances it; Exception
  // "Cannot write file " + path + ": " + the system's reason on a write error.
  void Write(const void* buffer, uint64_t count);
  // Reads up to count bytes; returns how many were read (0 at the end).
  uint64_t Read(void* buffer, uint64_t count);
  uint64_t Size();
  void Seek(uint64_t position);
  int64_t Position();
  // Seek to position and cut the file there; true on success.
  bool Truncate(uint64_t position);
  void Close();
  bool IsOpen() const { return Handle >= 0; }
  // Each of Write, Read, Size, Seek and Truncate raises Exception
  // "File not open." on a closed object.

 private:
  // The file a failed write names: a full disk is told where to make room.
  std::string path_;
};
