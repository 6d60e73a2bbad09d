/*
 * Takes the place of the C library's fallocate: two atomics, set while a RefusedAllocation lives,
 * decide whether a call fails or goes on to the kernel.
 */
#include "tests/common/refused_allocation.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_error{0};
std::atomic<off_t> g_fromByte{0};

}  // namespace

RefusedAllocation::RefusedAllocation(int error, off_t fromByte) {
  // Set before the error, which switches the refusal on.
  g_fromByte = fromByte;
  g_error = error;
}

RefusedAllocation::~RefusedAllocation() { g_error = 0; }

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  const int error = g_error;
  if (error != 0 && offset + length > g_fromByte) {
    errno = error;
    return -1;
  }
  // Calling fallocate here would call this function again.
  return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}
