/*
 * Limits how many hashes run at once and admits callers strictly by ticket number. A Turn draws a
 * ticket, waits until it is next and a slot is free, and gives the slot back when destroyed;
 * mutex_ guards all the counters.
 */
#include "common/hashing_turns.h"

#include <algorithm>
#include <thread>

HashingTurns::HashingTurns(size_t slots) : slots_(slots == 0 ? 1 : slots) {}

// With 8 cores and 100 MiB this gives min(8, 6) = 6. The lower bound of 1 also covers
// hardware_concurrency returning 0.
size_t HashingTurns::SlotsWithin(size_t budget_bytes) {
  return std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(), budget_bytes / kBytesPerHash));
}

HashingTurns& HashingTurns::Shared() {
  static HashingTurns turns(std::max(1u, std::thread::hardware_concurrency()));
  return turns;
}

size_t HashingTurns::Slots() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_;
}

void HashingTurns::SetSlots(size_t slots) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a cut busy_ may exceed slots_; new turns then wait until it has dropped below.
    slots_ = std::max<size_t>(1, slots);
  }
  turn_.notify_all();
}

HashingTurns::Turn::Turn(HashingTurns& turns) : turns_(turns) {
  std::unique_lock<std::mutex> lock(turns_.mutex_);
  const std::uint64_t ticket = turns_.next_ticket_++;
  // With 2 slots, tickets 0 and 1 pass; ticket 2 is next but waits until busy_ falls to 1.
  turns_.turn_.wait(lock, [&] { return ticket == turns_.admitted_ && turns_.busy_ < turns_.slots_; });
  ++turns_.admitted_;
  ++turns_.busy_;
  // The next in line may have a free slot too.
  turns_.turn_.notify_all();
}

HashingTurns::Turn::~Turn() {
  {
    std::lock_guard<std::mutex> lock(turns_.mutex_);
    --turns_.busy_;
  }
  // Wakes all waiters, since a single wake-up could reach one whose ticket is not next.
  turns_.turn_.notify_all();
}

size_t HashingTurns::Busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

size_t HashingTurns::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(next_ticket_ - admitted_);
}
