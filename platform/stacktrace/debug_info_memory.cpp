// libbacktrace's allocator and file views, with the same contract as its
// own (internal.h): memory like malloc, growable vectors whose finished
// parts are handed out whole, and read-only views of a file.
//
// All memory comes from mappings of this file's own, on one list: chunks
// that small blocks are carved from, and large blocks each mapped alone.
// What the mappings take is what is counted against the budget, and
// unmapping them all gives everything back to the system at once (memory
// from malloc would stay in the heap of whichever thread read last). A
// small block freed waits on a list of its size for the next one of that
// size; libbacktrace frees few, mostly the vectors it outgrew.
#include "debug_info_memory.h"

#include <backtrace.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>

extern "C" {
// As libbacktrace declares them in its internal.h.
struct backtrace_vector {
  void* base;
  size_t size;
  size_t alc;
};
struct backtrace_view {
  const void* data;
  void* base;
  size_t len;
};
}

namespace {

// The head of every mapping; alignas keeps what follows aligned as malloc's.
struct alignas(16) Mapping {
  Mapping* next;
  size_t length;
};

// The head of every block: its room, from which its size class follows.
struct alignas(16) BlockHead {
  size_t room;
  bool alone;  // a large block, in a mapping of its own
};

constexpr size_t kGrain = 16;
constexpr size_t kChunkBytes = 1024 * 1024;
// Blocks with more room than this get a mapping each, so growing one is a
// remap and freeing one gives its pages back.
constexpr size_t kLargeRoom = 64 * 1024;

Mapping* g_mappings = nullptr;
size_t g_held = 0;
size_t g_peak = 0;
size_t g_budget = SIZE_MAX;
bool g_refused = false;

// The chunk small blocks are carved from now, and what is left of it.
char* g_chunk_free = nullptr;
size_t g_chunk_left = 0;

// Small blocks freed, by room / kGrain; each one's payload holds the next.
void* g_free_blocks[kLargeRoom / kGrain + 1] = {};

struct View {
  void* base;
  size_t len;
};
std::list<View> g_views;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

BlockHead* HeadOf(void* payload) { return static_cast<BlockHead*>(payload) - 1; }

void Report(backtrace_error_callback error_callback, void* data, const char* what, int error) {
  if (error_callback != nullptr) error_callback(data, what, error);
}

void Enlist(Mapping* mapping) {
  mapping->next = g_mappings;
  g_mappings = mapping;
}

void Unlist(Mapping* mapping) {
  for (Mapping** link = &g_mappings; *link != nullptr; link = &(*link)->next) {
    if (*link == mapping) {
      *link = mapping->next;
      return;
    }
  }
}

// Whether mappings may take more bytes in place of less, within the budget.
bool Fits(size_t more, size_t less, backtrace_error_callback error_callback, void* data) {
  if (more <= less || (more - less <= g_budget && g_held <= g_budget - (more - less))) return true;
  g_refused = true;
  Report(error_callback, data, "the memory for naming call stacks is used up", ENOMEM);
  return false;
}

// A new mapping of length bytes on the list; null when refused.
Mapping* Map(size_t length, backtrace_error_callback error_callback, void* data) {
  if (!Fits(length, 0, error_callback, data)) return nullptr;
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    Report(error_callback, data, "mmap", errno);
    return nullptr;
  }
  auto* mapping = static_cast<Mapping*>(memory);
  mapping->length = length;
  Enlist(mapping);
  g_held += length;
  if (g_held > g_peak) g_peak = g_held;
  return mapping;
}

void Unmap(Mapping* mapping) {
  Unlist(mapping);
  g_held -= mapping->length;
  munmap(mapping, mapping->length);
}

Mapping* MappingOfLarge(BlockHead* head) { return reinterpret_cast<Mapping*>(head) - 1; }

size_t LargeLength(size_t room) { return RoundUp(sizeof(Mapping) + sizeof(BlockHead) + room, PageSize()); }

void* NewSmall(size_t room, backtrace_error_callback error_callback, void* data) {
  void*& freed = g_free_blocks[room / kGrain];
  if (freed != nullptr) {
    void* payload = freed;
    std::memcpy(&freed, payload, sizeof(void*));
    return payload;
  }
  const size_t needed = sizeof(BlockHead) + room;
  if (g_chunk_left < needed) {
    Mapping* chunk = Map(kChunkBytes, error_callback, data);
    if (chunk == nullptr) return nullptr;
    g_chunk_free = reinterpret_cast<char*>(chunk + 1);
    g_chunk_left = kChunkBytes - sizeof(Mapping);
  }
  auto* head = reinterpret_cast<BlockHead*>(g_chunk_free);
  head->room = room;
  head->alone = false;
  g_chunk_free += needed;
  g_chunk_left -= needed;
  return head + 1;
}

void* NewLarge(size_t room, backtrace_error_callback error_callback, void* data) {
  const size_t length = LargeLength(room);
  Mapping* mapping = Map(length, error_callback, data);
  if (mapping == nullptr) return nullptr;
  auto* head = reinterpret_cast<BlockHead*>(mapping + 1);
  head->room = length - sizeof(Mapping) - sizeof(BlockHead);
  head->alone = true;
  return head + 1;
}

size_t RoomFor(size_t size) { return RoundUp(size == 0 ? 1 : size, kGrain); }

void* Allocate(size_t size, backtrace_error_callback error_callback, void* data) {
  if (size > g_budget || size > SIZE_MAX / 2) {
    Fits(SIZE_MAX, 0, error_callback, data);
    return nullptr;
  }
  const size_t room = RoomFor(size);
  return room > kLargeRoom ? NewLarge(room, error_callback, data) : NewSmall(room, error_callback, data);
}

void Free(void* payload) {
  if (payload == nullptr) return;
  BlockHead* head = HeadOf(payload);
  if (head->alone) {
    Unmap(MappingOfLarge(head));
    return;
  }
  void*& freed = g_free_blocks[head->room / kGrain];
  std::memcpy(payload, &freed, sizeof(void*));
  freed = payload;
}

// Grows or shrinks a large block in place or by moving its pages; null when
// refused, the block then left as it was.
void* RemapLarge(BlockHead* head, size_t room, backtrace_error_callback error_callback, void* data) {
  Mapping* mapping = MappingOfLarge(head);
  const size_t old_length = mapping->length;
  const size_t length = LargeLength(room);
  if (length == old_length) return head + 1;
  if (!Fits(length, old_length, error_callback, data)) return nullptr;
  // Off the list while it may move.
  Unlist(mapping);
  void* moved = mremap(mapping, old_length, length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) {
    Enlist(mapping);
    Report(error_callback, data, "mremap", errno);
    return nullptr;
  }
  mapping = static_cast<Mapping*>(moved);
  mapping->length = length;
  Enlist(mapping);
  g_held = g_held - old_length + length;
  if (g_held > g_peak) g_peak = g_held;
  head = reinterpret_cast<BlockHead*>(mapping + 1);
  head->room = length - sizeof(Mapping) - sizeof(BlockHead);
  return head + 1;
}

// Gives payload (null for a new block) room for size bytes, keeping its
// contents; null when that is refused, the block then left as it was.
void* Resize(void* payload, size_t size, backtrace_error_callback error_callback, void* data) {
  if (payload == nullptr) return Allocate(size, error_callback, data);
  BlockHead* head = HeadOf(payload);
  const size_t room = RoomFor(size);
  if (head->alone && room > kLargeRoom) return RemapLarge(head, room, error_callback, data);
  // A small block that still fits without wasting half of itself stays.
  if (!head->alone && room <= head->room && room > head->room / 2) return payload;
  void* copy = Allocate(size, error_callback, data);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, payload, head->room < size ? head->room : size);
  Free(payload);
  return copy;
}

}  // namespace

extern "C" {

void* backtrace_alloc(backtrace_state*, size_t size, backtrace_error_callback error_callback, void* data) {
  return Allocate(size, error_callback, data);
}

void backtrace_free(backtrace_state*, void* payload, size_t, backtrace_error_callback, void*) { Free(payload); }

void* backtrace_vector_grow(backtrace_state*, size_t size, backtrace_error_callback error_callback, void* data,
                            backtrace_vector* vec) {
  if (size > vec->alc) {
    // Room for many more at first, then half as much again: few copies, and
    // the budget sees the spare room too.
    size_t alc = vec->size == 0 ? 32 * size : vec->size + vec->size / 2;
    if (alc < vec->size + size) alc = vec->size + size;
    void* base = Resize(vec->base, alc, error_callback, data);
    if (base == nullptr) return nullptr;
    vec->base = base;
    vec->alc = alc - vec->size;
  }
  void* added = static_cast<char*>(vec->base) + vec->size;
  vec->size += size;
  vec->alc -= size;
  return added;
}

int backtrace_vector_release(backtrace_state*, backtrace_vector* vec, backtrace_error_callback error_callback,
                             void* data) {
  vec->alc = 0;
  if (vec->size == 0) {
    Free(vec->base);
    vec->base = nullptr;
    return 1;
  }
  void* base = Resize(vec->base, vec->size, error_callback, data);
  if (base == nullptr) return 0;
  vec->base = base;
  return 1;
}

// The finished entries become a block of their own, never freed by
// libbacktrace; the vector starts again empty.
void* backtrace_vector_finish(backtrace_state* state, backtrace_vector* vec, backtrace_error_callback error_callback,
                              void* data) {
  if (!backtrace_vector_release(state, vec, error_callback, data)) return nullptr;
  void* finished = vec->base;
  vec->base = nullptr;
  vec->size = 0;
  vec->alc = 0;
  return finished;
}

int backtrace_get_view(backtrace_state*, int descriptor, off_t offset, uint64_t size,
                       backtrace_error_callback error_callback, void* data, backtrace_view* view) {
  if (static_cast<uint64_t>(static_cast<size_t>(size)) != size) {
    Report(error_callback, data, "file size too large", 0);
    return 0;
  }
  // A range beyond the end of a (truncated) file would raise SIGBUS when read.
  struct stat st{};
  if (fstat(descriptor, &st) < 0) {
    Report(error_callback, data, "fstat", errno);
    return 0;
  }
  if (offset < 0 || static_cast<uint64_t>(offset) > static_cast<uint64_t>(st.st_size) ||
      size > static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(offset)) {
    Report(error_callback, data, "file too short", 0);
    return 0;
  }
  const size_t in_page = static_cast<size_t>(offset) % PageSize();
  const size_t len = RoundUp(static_cast<size_t>(size) + in_page, PageSize());
  void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, descriptor, offset - static_cast<off_t>(in_page));
  if (map == MAP_FAILED) {
    Report(error_callback, data, "mmap", errno);
    return 0;
  }
  try {
    g_views.push_back({map, len});
  } catch (...) {
    munmap(map, len);
    Report(error_callback, data, "out of memory", ENOMEM);
    return 0;
  }
  view->data = static_cast<char*>(map) + in_page;
  view->base = map;
  view->len = len;
  return 1;
}

void backtrace_release_view(backtrace_state*, backtrace_view* view, backtrace_error_callback error_callback,
                            void* data) {
  for (auto it = g_views.begin(); it != g_views.end(); ++it) {
    if (it->base == view->base) {
      g_views.erase(it);
      break;
    }
  }
  if (munmap(view->base, view->len) < 0) Report(error_callback, data, "munmap", errno);
}

}  // extern "C"

namespace debug_info_memory {

size_t HeldBytes() { return g_held; }

size_t PeakBytes() { return g_peak; }

void SetBudget(size_t bytes) { g_budget = bytes; }

size_t Budget() { return g_budget; }

bool Refused() { return g_refused; }

void DropViewPages() {
  for (const View& view : g_views) madvise(view.base, view.len, MADV_DONTNEED);
}

void ReleaseAll() {
  while (g_mappings != nullptr) Unmap(g_mappings);
  g_chunk_free = nullptr;
  g_chunk_left = 0;
  for (void*& freed : g_free_blocks) freed = nullptr;
  for (const View& view : g_views) munmap(view.base, view.len);
  g_views.clear();
  g_refused = false;
  g_peak = 0;
}

}  // namespace debug_info_memory
