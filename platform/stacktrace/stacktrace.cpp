// Names the return addresses the throw hook (throw_hook.h) recorded at the
// last throw on this thread. Only the raw addresses are kept at the throw;
// names are looked up on request, from
// the debug information where there is some (it also names the split-off
// cold parts of optimised functions and inlined calls), else from the
// dynamic symbol table.
//
// The debug information is read once for the whole process and names one
// stack at a time. libbacktrace's state for several threads lets concurrent
// first lookups each read it again and keep their copies, and drops memory
// freed while another thread holds its allocator's lock; so the process has a
// single state for one thread, used under a mutex, and what it reads is
// shared by every worker. Its memory grows with the parts of the program
// that have thrown; it is held to a budget (debug_info_memory.h): a naming
// that would need more keeps the names it got, the rest from the symbol
// table, and everything read is freed, so the next stack is named from a
// fresh read. The pages of the files it read are given back after each
// naming that read something.
//
// A stack once named is kept by its addresses (named_stack_cache.h): errors
// repeat from the same places, and one thrown again is logged with the text
// named the first time, without taking the loader's lock for every frame
// (which backtrace_symbols and dladdr do, searching each module's symbols)
// or the debug information's.
#include "stacktrace.h"

#include "debug_info_memory.h"
#include "named_stack_cache.h"
#include "throw_hook.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

namespace {

std::string Demangled(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = (status == 0 && demangled != nullptr) ? demangled : name;
  std::free(demangled);
  return text;
}

void IgnoreError(void*, const char*, int) {}

std::mutex g_debug_info_lock;
// The CallStacksFromSymbolsOnly alive: stops under way whose interrupted
// requests log their stacks at once.
std::atomic<int> g_symbols_only_holders{0};
// Made on first use, under the lock, and again after the budget was full.
backtrace_state* g_debug_info = nullptr;
size_t g_debug_info_budget = kCallStackNamingBudgetBytes;
// Set when the program's debug information alone does not fit the budget:
// reading it again for every stack would only cost the time, so names come
// from the symbol table.
bool g_debug_info_unfit = false;

// Never freed: a thread still logging at the end of the process may use it.
NamedStackCache& NamedStacks() {
  static NamedStackCache* const cache = new NamedStackCache(kNamedCallStacksBudgetBytes);
  return *cache;
}

// Stacks named by looking their addresses up, not taken from NamedStacks().
std::atomic<size_t> g_stacks_named{0};

// Forgets everything read; the caller holds g_debug_info_lock.
void ReleaseDebugInfo() {
  debug_info_memory::ReleaseAll();
  g_debug_info = nullptr;
}

// Lines from the debug information for one address: the function (and the
// functions inlined there, innermost first) with file and line. The caller
// holds g_debug_info_lock.
std::vector<std::string> DebugInfoLines(backtrace_state* state, uintptr_t pc) {
  std::vector<std::string> lines;
  backtrace_pcinfo(
      state, pc,
      [](void* data, uintptr_t, const char* file, int line, const char* function) {
        if (function == nullptr) return 0;
        // Nothing may be thrown through libbacktrace's frames: it is C, and
        // holds the state half-updated; a name short of memory ends the list.
        try {
          std::string text = Demangled(function);
          if (file != nullptr) text += " at " + std::string(file) + ":" + std::to_string(line);
          static_cast<std::vector<std::string>*>(data)->push_back(std::move(text));
          return 0;
        } catch (...) {
          return 1;
        }
      },
      IgnoreError, &lines);
  return lines;
}

struct DebugInfoNaming {
  // For each address its lines (none where the debug information has
  // nothing, or where the budget did not let it be read).
  std::vector<std::vector<std::string>> names;
  // The budget stopped the reading (or a stop asked for symbols only): the
  // next naming of the same stack, from a fresh read, may find more.
  bool cut = false;
};

// The names of the addresses from the debug information, in one turn of the lock.
DebugInfoNaming DebugInfoNames(void* const* frames, int count) {
  DebugInfoNaming naming{std::vector<std::vector<std::string>>(count)};
  std::vector<std::vector<std::string>>& names = naming.names;
  std::lock_guard<std::mutex> turn(g_debug_info_lock);
  // Named from the symbols for a stop: not kept, so named whole afterwards.
  naming.cut = g_symbols_only_holders.load() > 0;
  if (g_debug_info_unfit || naming.cut) return naming;
  const bool fresh = g_debug_info == nullptr;
  if (fresh) {
    debug_info_memory::SetBudget(g_debug_info_budget);
    g_debug_info = backtrace_create_state(nullptr, /*threaded=*/0, IgnoreError, nullptr);
    // An address outside the program reads what every lookup needs (the
    // units and their address ranges) and no unit's lines.
    if (g_debug_info != nullptr) DebugInfoLines(g_debug_info, 0);
    if (g_debug_info == nullptr || debug_info_memory::Refused()) {
      g_debug_info_unfit = true;
      ReleaseDebugInfo();
      return naming;
    }
  }
  const size_t held_before = debug_info_memory::HeldBytes();
  for (int i = 0; i < count && !debug_info_memory::Refused(); ++i) {
    // A return address points after the call; look up the call itself.
    names[i] = DebugInfoLines(g_debug_info, reinterpret_cast<uintptr_t>(frames[i]) - 1);
  }
  if (debug_info_memory::Refused()) {
    naming.cut = true;
    ReleaseDebugInfo();
  } else if (fresh || debug_info_memory::HeldBytes() != held_before) {
    // Reading touched the files far beyond what names are taken from later.
    debug_info_memory::DropViewPages();
  }
  return naming;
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

namespace {

// The stack's lines from its addresses: from the debug information where it
// names them, else from the symbol table. cut: as DebugInfoNaming's.
std::vector<std::string> NamedFromAddresses(const RecordedStack& stack, bool& cut) {
  std::vector<std::string> lines;
  char** symbols = backtrace_symbols(stack.frames, stack.count);
  if (symbols == nullptr) {
    cut = true;
    return lines;
  }
  lines.reserve(stack.count);
  // The list starts at the code that threw: leave out the throw hook and
  // whatever recorded it (a sanitizer wraps backtrace() in a frame of its own).
  int first = 0;
  for (int i = 0; i < stack.count && i < 4; ++i) {
    Dl_info info{};
    if (dladdr(stack.frames[i], &info) != 0 && IsThrowHook(info.dli_saddr)) {
      first = i + 1;
      break;
    }
  }
  DebugInfoNaming from_debug_info = DebugInfoNames(stack.frames + first, stack.count - first);
  cut = from_debug_info.cut;
  for (int i = first; i < stack.count; ++i) {
    std::vector<std::string>& named = from_debug_info.names[i - first];
    if (named.empty()) {
      lines.push_back(DemangleSymbolLine(symbols[i]));
    } else {
      for (std::string& line : named) lines.push_back(std::move(line));
    }
  }
  std::free(symbols);
  return lines;
}

}  // namespace

CallStacksFromSymbolsOnly::CallStacksFromSymbolsOnly() { ++g_symbols_only_holders; }
CallStacksFromSymbolsOnly::~CallStacksFromSymbolsOnly() { --g_symbols_only_holders; }

void SetCallStackNamingBudget(size_t bytes) {
  std::lock_guard<std::mutex> turn(g_debug_info_lock);
  ReleaseDebugInfo();
  NamedStacks().Clear();
  g_debug_info_budget = bytes;
  g_debug_info_unfit = false;
}

CallStackNamingMemoryUse CallStackNamingMemory() {
  std::lock_guard<std::mutex> turn(g_debug_info_lock);
  return {debug_info_memory::HeldBytes(), debug_info_memory::PeakBytes(), NamedStacks().Bytes(),
          NamedStacks().Stacks(), g_stacks_named.load()};
}

std::vector<std::string> LastExceptionCallStack() {
  const RecordedStack stack = LastRecordedStack();
  if (stack.count <= 0) return {};
  const std::span<void* const> frames(stack.frames, static_cast<size_t>(stack.count));
  if (std::shared_ptr<const NamedStackCache::Lines> kept = NamedStacks().Find(frames)) return *kept;
  bool cut = false;
  std::vector<std::string> lines = NamedFromAddresses(stack, cut);
  ++g_stacks_named;
  // A stack the budget cut short is named afresh next time, from a new read.
  if (!cut) NamedStacks().Keep(frames, lines);
  return lines;
}
