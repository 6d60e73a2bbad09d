#pragma once
// The memory libbacktrace reads the debug information into. This library
// defines libbacktrace's allocator and file views itself (in place of its
// mmap.c and mmapio.c, which the linker then leaves out), so that what it
// keeps is counted against a budget, the pages of the files it maps can be
// given back, and all of it can be freed at once, which libbacktrace itself
// never does. Only used under the lock of the call stack naming.
#include <cstddef>

namespace debug_info_memory {

// Bytes allocated now, headers included; the file views are not counted.
size_t HeldBytes();

// The most HeldBytes() was since the last ReleaseAll(): reading takes room
// for a while that it gives back before it ends.
size_t PeakBytes();

// An allocation that would take HeldBytes() beyond the budget is refused.
void SetBudget(size_t bytes);
size_t Budget();

// Whether an allocation was refused since the last ReleaseAll().
bool Refused();

// Drops the resident pages of every file view; they are read from the file
// again when touched.
void DropViewPages();

// Frees every allocation and unmaps every file view. Nothing made from them
// (a libbacktrace state) may be used afterwards.
void ReleaseAll();

}  // namespace debug_info_memory
