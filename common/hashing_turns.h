#pragma once
// A password hash takes a core and much memory (yescrypt: about 16 MB) for
// its whole run. So only a few are made at once and the others wait their
// turn, in the order they came: a burst of hashes queues instead of
// multiplying the memory. (Logins reach it already in turns between client
// addresses, from the password checks' own queue.)
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

class HashingTurns {
 public:
  explicit HashingTurns(size_t slots);
  HashingTurns(const HashingTurns&) = delete;
  HashingTurns& operator=(const HashingTurns&) = delete;

  // One slot, held from its creation until it ends.
  class Turn {
   public:
    explicit Turn(HashingTurns& turns);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    HashingTurns& turns_;
  };

  // Slots held, and callers waiting for one, at this moment.
  size_t Busy();
  size_t Waiting();
  size_t Slots();
  // Sets the number of slots (taken ones are kept until they end).
  void SetSlots(size_t slots);

  // Each yescrypt hash holds this much memory while it runs.
  static constexpr size_t kBytesPerHash = size_t{16} << 20;
  // One slot per core, but no more hashes at once than fit in the budget.
  static size_t SlotsWithin(size_t budget_bytes);
  // The process's turns: one per core until the service sets them from its
  // memory budget for hashes.
  static HashingTurns& Shared();

 private:
  size_t slots_;
  std::mutex mutex_;
  std::condition_variable turn_;
  size_t busy_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_ = 0;  // tickets below this have their slot
};
