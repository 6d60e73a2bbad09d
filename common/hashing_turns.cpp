#include "common/hashing_turns.h"

#include <thread>

namespace {

thread_local const HashingQueueScope* innermostScope = nullptr;

}  // namespace

HashingTurns::HashingTurns(size_t slots) : slots_(slots == 0 ? 1 : slots) {}

HashingTurns& HashingTurns::Shared() {
  static HashingTurns turns(std::thread::hardware_concurrency());
  return turns;
}

HashingTurns::Turn::Turn(HashingTurns& turns, const std::string& queue) : turns_(turns) { turns_.Take(queue); }

HashingTurns::Turn::~Turn() { turns_.Give(); }

size_t HashingTurns::Busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

size_t HashingTurns::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& [queue, line] : waiting_) count += line.size();
  return count;
}

void HashingTurns::Take(const std::string& queue) {
  std::unique_lock<std::mutex> lock(mutex_);
  Waiter me;
  std::deque<Waiter*>& line = waiting_[queue];
  if (line.empty()) rotation_.push_back(queue);
  line.push_back(&me);
  Grant();
  me.wake.wait(lock, [&] { return me.granted; });
}

void HashingTurns::Give() {
  std::lock_guard<std::mutex> lock(mutex_);
  --busy_;
  Grant();
}

void HashingTurns::Grant() {
  while (busy_ < slots_ && !rotation_.empty()) {
    const std::string queue = rotation_.front();
    rotation_.pop_front();
    auto line = waiting_.find(queue);
    Waiter* next = line->second.front();
    line->second.pop_front();
    // A queue with more waiters goes to the back: the others come first.
    if (line->second.empty()) {
      waiting_.erase(line);
    } else {
      rotation_.push_back(queue);
    }
    ++busy_;
    next->granted = true;
    next->wake.notify_one();
  }
}

HashingQueueScope::HashingQueueScope(std::string queue) : queue_(std::move(queue)), outer_(innermostScope) {
  innermostScope = this;
}

HashingQueueScope::~HashingQueueScope() { innermostScope = outer_; }

const std::string& HashingQueueScope::Current() {
  static const std::string none;
  return innermostScope != nullptr ? innermostScope->queue_ : none;
}
