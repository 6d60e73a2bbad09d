// Records the return addresses of every throw on this thread by standing in
// for the C++ runtime's __cxa_throw and forwarding to the next definition
// (the runtime's own, or a sanitizer's interceptor in front of it). Only the
// raw addresses are kept at the throw; names are looked up on request, from
// the debug information where there is some (it also names the split-off
// cold parts of optimised functions and inlined calls), else from the
// dynamic symbol table.
#include "stacktrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

constexpr int kMaxFrames = 64;

struct RecordedStack {
  void* frames[kMaxFrames];
  int count;
};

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

std::string Demangled(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = (status == 0 && demangled != nullptr) ? demangled : name;
  std::free(demangled);
  return text;
}

void IgnoreError(void*, const char*, int) {}

std::atomic<bool> g_symbols_only{false};

backtrace_state* DebugInfoState() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
  return state;
}

// Lines from the debug information for one address: the function (and the
// functions inlined there, innermost first) with file and line.
std::vector<std::string> DebugInfoLines(uintptr_t pc) {
  std::vector<std::string> lines;
  backtrace_state* state = DebugInfoState();
  if (state == nullptr) return lines;
  backtrace_pcinfo(
      state, pc,
      [](void* data, uintptr_t, const char* file, int line, const char* function) {
        if (function == nullptr) return 0;
        std::string text = Demangled(function);
        if (file != nullptr) text += " at " + std::string(file) + ":" + std::to_string(line);
        static_cast<std::vector<std::string>*>(data)->push_back(std::move(text));
        return 0;
      },
      IgnoreError, &lines);
  return lines;
}

// Turns "module(mangled+0x1f) [0xaddr]" into "module(demangled+0x1f) [0xaddr]".
std::string DemangleSymbolLine(const char* raw) {
  std::string line = raw;
  const size_t open = line.find('(');
  if (open == std::string::npos) return line;
  const size_t end = line.find_first_of("+)", open + 1);
  if (end == std::string::npos || end == open + 1) return line;
  const std::string mangled = line.substr(open + 1, end - open - 1);
  line.replace(open + 1, mangled.size(), Demangled(mangled.c_str()));
  return line;
}

}  // namespace

extern "C" {

// Same signature as the runtime's declaration in <cxxabi.h>.
void __cxa_throw(void* thrown_exception, std::type_info* tinfo,
                 void (*dest)(void*)) {
  RecordedStack& stack = t_last_stack;
  stack.count = backtrace(stack.frames, kMaxFrames);
  CxaThrowFn next = NextCxaThrow();
  if (next == nullptr) std::abort();
  next(thrown_exception, tinfo, dest);
  __builtin_unreachable();
}

}  // extern "C"

void NameCallStacksFromSymbolsOnly() { g_symbols_only = true; }

std::vector<std::string> LastExceptionCallStack() {
  std::vector<std::string> lines;
  const RecordedStack stack = t_last_stack;
  if (stack.count <= 0) return lines;
  char** symbols = backtrace_symbols(stack.frames, stack.count);
  if (symbols == nullptr) return lines;
  lines.reserve(stack.count);
  // The list starts at the code that threw: leave out the throw hook and
  // whatever recorded it (a sanitizer wraps backtrace() in a frame of its own).
  int first = 0;
  for (int i = 0; i < stack.count && i < 4; ++i) {
    Dl_info info{};
    if (dladdr(stack.frames[i], &info) != 0 &&
        info.dli_saddr == reinterpret_cast<void*>(&__cxa_throw)) {
      first = i + 1;
      break;
    }
  }
  for (int i = first; i < stack.count; ++i) {
    // A return address points after the call; look up the call itself.
    const auto pc = reinterpret_cast<uintptr_t>(stack.frames[i]) - 1;
    std::vector<std::string> from_debug_info;
    if (!g_symbols_only.load()) from_debug_info = DebugInfoLines(pc);
    if (from_debug_info.empty()) {
      lines.push_back(DemangleSymbolLine(symbols[i]));
    } else {
      for (std::string& line : from_debug_info) lines.push_back(std::move(line));
    }
  }
  std::free(symbols);
  return lines;
}
