#include "service/runtime/free_memory.h"

#include <malloc.h>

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
