#pragma once
// The call stack of the last exception thrown on the current thread.
// Every throw (ours and the standard library's) records the raw return
// addresses; they are only turned into text when someone asks.
#include <cstddef>
#include <string>
#include <vector>

// Demangled lines of the stack recorded at the most recent throw on this
// thread, innermost frame first; empty when nothing was thrown here yet.
std::vector<std::string> LastExceptionCallStack();

// What naming call stacks may keep of the debug information it reads, shared
// by every thread: the first naming takes most of it (the program's units and
// address ranges), each part of the program that throws adds its lines.
inline constexpr size_t kCallStackNamingBudgetBytes = 48u * 1024 * 1024;

// What the text of the stacks named so far may keep: the same stack thrown
// again is logged with it, without being looked up (named_stack_cache.h).
inline constexpr size_t kNamedCallStacksBudgetBytes = 1024u * 1024;

struct CallStackNamingMemoryUse {
  size_t now;   // bytes kept of the debug information
  size_t peak;  // the most kept at once since it was last all given back
  size_t named_text;  // bytes kept of named stacks' text, within kNamedCallStacksBudgetBytes
  size_t named_stacks;  // stacks whose text is kept
  size_t lookups;  // stacks named by looking up their addresses (not reused) since the start
};
CallStackNamingMemoryUse CallStackNamingMemory();

// Sets the budget (for tests) and forgets what was read and named so far.
void SetCallStackNamingBudget(size_t bytes);

// While one lives, stacks are named from the dynamic symbol table only, never
// from the debug information, whose reading may take a second or more: a
// stop holds one while the requests it interrupted must end at once. The
// debug information names them again once the last one has gone, so what
// the process does after the stop keeps its files and lines.
class CallStacksFromSymbolsOnly {
 public:
  CallStacksFromSymbolsOnly();
  ~CallStacksFromSymbolsOnly();
  CallStacksFromSymbolsOnly(const CallStacksFromSymbolsOnly&) = delete;
  CallStacksFromSymbolsOnly& operator=(const CallStacksFromSymbolsOnly&) = delete;
};
