#include "service/runtime/free_memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

void GiveBackFreeMemory() {
  // glibc's heaps are set up by their first use. Where another allocator
  // serves malloc (the sanitizer builds) the first use can be a trim, and two
  // first trims at once would walk heaps that are still being set up.
  static std::once_flag first;
  bool trimmed = false;
  std::call_once(first, [&trimmed] {
    malloc_trim(0);
    trimmed = true;
  });
  if (!trimmed) malloc_trim(0);
}

std::size_t ResidentBytes() {
  // "size resident shared ..." in pages; the kernel keeps the figures at
  // hand, so the read costs two system calls beside the open.
  const int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char text[128];
  const ssize_t length = read(file, text, sizeof text - 1);
  close(file);
  if (length <= 0) return 0;
  text[length] = '\0';
  unsigned long size = 0, resident = 0;
  if (std::sscanf(text, "%lu %lu", &size, &resident) != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void MemoryGiveBack::Started() {
  const std::size_t now = measure();
  std::lock_guard<std::mutex> hold(lock_);
  ++running_;
  if (now < floor_) floor_ = now;
}

void MemoryGiveBack::Ended() {
  const std::size_t now = measure();
  {
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
    if (now < floor_ || now - floor_ < much) return;
  }
  giveBack();
  const std::size_t after = measure();
  std::lock_guard<std::mutex> hold(lock_);
  // What a request still running holds is not the new floor: it goes back
  // when that request ends.
  if (running_ == 0) floor_ = after;
}
