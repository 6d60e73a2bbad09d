#pragma once
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>

// Gives the allocator's free pages back to the system (malloc_trim), safe
// to call from any thread at any time.
void GiveBackFreeMemory();

// The bytes of memory the process holds in RAM now (its resident set).
std::size_t ResidentBytes();

// Giving memory back is not free: each give-back walks every heap with a
// system call per free stretch, and the next requests fault in again what
// went back, which on a small installation costs a statistics page more
// than computing it. So memory goes back after a request only when the
// process holds much more than after the last give-back (or than the least
// it held as a request started since): after the requests that took much,
// not after each small one, whose pages stay for the next. Much is the 2 MB
// that glibc keeps free at the top of a heap before it gives back on its
// own (M_TRIM_THRESHOLD in main.cpp); the background cycle gives back what
// is left over time.
class MemoryGiveBack {
 public:
  std::size_t much = std::size_t{2} << 20;
  std::function<std::size_t()> measure = ResidentBytes;
  std::function<void()> giveBack = GiveBackFreeMemory;

  // One request, from when it starts its work to when it has let go of it.
  class Watch {
   public:
    explicit Watch(MemoryGiveBack& owner) : owner_(owner) { owner_.Started(); }
    ~Watch() { owner_.Ended(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    MemoryGiveBack& owner_;
  };

 private:
  void Started();
  void Ended();

  std::mutex lock_;
  std::size_t floor_ = std::numeric_limits<std::size_t>::max();
  int running_ = 0;
};
