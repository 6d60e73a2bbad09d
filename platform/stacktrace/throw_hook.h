#pragma once
// The stand-in for the C++ runtime's __cxa_throw: every throw on a thread
// (ours and the standard library's) records its raw return addresses, and
// goes on to the next definition (the runtime's own, or a sanitizer's
// interceptor in front of it). A file of its own: the compiler declares
// __cxa_throw its own way at the first throw it meets, so no header with a
// throw may come before the hook's definition.

inline constexpr int kMaxRecordedFrames = 64;

struct RecordedStack {
  void* frames[kMaxRecordedFrames];
  int count;
};

// What the most recent throw on this thread recorded; count 0 when nothing
// was thrown here yet. Its first frames are the hook's and the recorder's.
RecordedStack LastRecordedStack();

// Whether the function that starts at this address is the hook.
bool IsThrowHook(const void* function_start);
