#pragma once
// A password hash takes a core and much memory (yescrypt: about 16 MB) for
// its whole run. So only a few are made at once and the others wait their
// turn: a burst of logins queues instead of multiplying the memory. The
// waiting callers are kept in named queues that take turns, one hash each:
// a flood of logins from one client address waits behind itself, not in
// front of everybody else.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

class HashingTurns {
 public:
  // At most perQueue of the slots go to one named queue at a time (0: no
  // limit); the unnamed queue may take every slot.
  explicit HashingTurns(size_t slots, size_t perQueue = 0);
  HashingTurns(const HashingTurns&) = delete;
  HashingTurns& operator=(const HashingTurns&) = delete;

  // One slot, held from its creation until it ends.
  class Turn {
   public:
    Turn(HashingTurns& turns, const std::string& queue);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    HashingTurns& turns_;
    const std::string queue_;
  };

  // Slots held, and callers waiting for one, at this moment.
  size_t Busy();
  size_t Waiting();
  size_t Slots() const { return slots_; }

  // The process's slots: one per core, but no more than kHashingBudgetBytes
  // of password checks at once (each yescrypt check holds kBytesPerHash
  // while it runs, so a burst of logins queues instead of multiplying the
  // memory); at most half of them for one queue (one client address leaves
  // the others free).
  static constexpr size_t kBytesPerHash = size_t{16} << 20;
  static constexpr size_t kHashingBudgetBytes = size_t{64} << 20;
  static HashingTurns& Shared();

 private:
  struct Waiter {
    bool granted = false;
    std::condition_variable wake;
  };
  void Take(const std::string& queue);
  void Give(const std::string& queue);
  // Hands free slots to the queues in turn (lock held).
  void Grant();

  const size_t slots_;
  const size_t perQueue_;
  std::mutex mutex_;
  size_t busy_ = 0;
  std::map<std::string, size_t> running_;  // slots held, per queue that holds any
  std::map<std::string, std::deque<Waiter*>> waiting_;
  std::deque<std::string> rotation_;  // queues with waiters, the next one first
};

// While it lives, the password hashes this thread makes queue under this
// name (the login names its client's address); otherwise they queue under
// the empty name.
class HashingQueueScope {
 public:
  explicit HashingQueueScope(std::string queue);
  ~HashingQueueScope();
  HashingQueueScope(const HashingQueueScope&) = delete;
  HashingQueueScope& operator=(const HashingQueueScope&) = delete;

  // The name of the innermost scope of this thread ("" outside any).
  static const std::string& Current();

 private:
  std::string queue_;
  const HashingQueueScope* outer_;
};
