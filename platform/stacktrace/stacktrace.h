#pragma once
// The call stack of the last exception thrown on the current thread.
// Every throw (ours and the standard library's) records the raw return
// addresses; they are only turned into text when someone asks.
#include <string>
#include <vector>

// Demangled lines of the stack recorded at the most recent throw on this
// thread, innermost frame first; empty when nothing was thrown here yet.
std::vector<std::string> LastExceptionCallStack();

// From now on stacks are named from the dynamic symbol table only, never
// from the debug information, whose first reading may take seconds: for a
// stop, whose interrupted requests must end at once.
void NameCallStacksFromSymbolsOnly();
