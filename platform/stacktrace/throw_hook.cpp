#include "throw_hook.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace {

// Trivially constructible, so no per-thread constructor runs inside a throw.
thread_local RecordedStack t_last_stack{};

using CxaThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrowFn NextCxaThrow() {
  static CxaThrowFn next =
      reinterpret_cast<CxaThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

// backtrace() loads the unwinder lazily on first use; doing that once at
// start-up keeps the first throw from paying for it (and from doing it while
// memory may be short).
[[maybe_unused]] const bool g_warmed_up = [] {
  void* frame[1];
  backtrace(frame, 1);
  NextCxaThrow();
  return true;
}();

}  // namespace

extern "C" {

// Same signature as the runtime's declaration in <cxxabi.h>.
void __cxa_throw(void* thrown_exception, std::type_info* tinfo,
                 void (*dest)(void*)) {
  RecordedStack& stack = t_last_stack;
  stack.count = backtrace(stack.frames, kMaxRecordedFrames);
  CxaThrowFn next = NextCxaThrow();
  if (next == nullptr) std::abort();
  next(thrown_exception, tinfo, dest);
  __builtin_unreachable();
}

}  // extern "C"

RecordedStack LastRecordedStack() { return t_last_stack; }

bool IsThrowHook(const void* function_start) {
  return function_start == reinterpret_cast<const void*>(&__cxa_throw);
}
