#pragma once
// The C library's fallocate, refused while a RefusedAllocation lasts, for
// the whole test program (refused_allocation.cpp takes its place): as a file
// system that fills (ENOSPC) or that refuses to allocate otherwise (EIO,
// EINVAL, EDQUOT over a quota) leaves it. The log's index is the only file
// the programs allocate ahead.
#include <sys/types.h>

class RefusedAllocation {
 public:
  // Refused with `error` for every allocation that reaches beyond `fromByte`.
  explicit RefusedAllocation(int error, off_t fromByte = 0);
  ~RefusedAllocation();
  RefusedAllocation(const RefusedAllocation&) = delete;
  RefusedAllocation& operator=(const RefusedAllocation&) = delete;
};
