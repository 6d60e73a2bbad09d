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
  size_t Slots() const { return slots_; }

  // The process's slots: one per core, but no more than kHashingBudgetBytes
  // of hashes at once (each yescrypt hash holds kBytesPerHash while it runs).
  // Eight at once check logins as fast as a flood from one address sends
  // them (four could not keep up with 50 wrong passwords a second).
  static constexpr size_t kBytesPerHash = size_t{16} << 20;
  static constexpr size_t kHashingBudgetBytes = size_t{128} << 20;
  static HashingTurns& Shared();

 private:
  const size_t slots_;
  std::mutex mutex_;
  std::condition_variable turn_;
  size_t busy_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_ = 0;  // tickets below this have their slot
};
