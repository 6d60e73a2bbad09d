#include "common/hashing_turns.h"

#include <algorithm>
#include <thread>

namespace {

thread_local const HashingQueueScope* innermostScope = nullptr;

}  // namespace

HashingTurns::HashingTurns(size_t slots, size_t perQueue)
    : slots_(slots == 0 ? 1 : slots), perQueue_(perQueue == 0 ? slots_ : perQueue) {}

HashingTurns& HashingTurns::Shared() {
  static const size_t slots =
      std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), kHashingBudgetBytes / kBytesPerHash);
  static HashingTurns turns(slots, std::max<size_t>(1, slots / 2));
  return turns;
}

HashingTurns::Turn::Turn(HashingTurns& turns, const std::string& queue) : turns_(turns), queue_(queue) {
  turns_.Take(queue_);
}

HashingTurns::Turn::~Turn() { turns_.Give(queue_); }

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

void HashingTurns::Give(const std::string& queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  --busy_;
  auto running = running_.find(queue);
  if (--running->second == 0) running_.erase(running);
  Grant();
}

void HashingTurns::Grant() {
  // Each queue in the rotation is looked at once per round: one that holds
  // its share of the slots waits for one of its own to end.
  for (size_t looked = 0; busy_ < slots_ && looked < rotation_.size();) {
    const std::string queue = rotation_.front();
    rotation_.pop_front();
    size_t& running = running_[queue];
    // The share bounds one client; the service's own hashing (the unnamed
    // queue: a user list import) may use every slot.
    if (!queue.empty() && running >= perQueue_) {
      rotation_.push_back(queue);
      ++looked;
      continue;
    }
    auto line = waiting_.find(queue);
    Waiter* next = line->second.front();
    line->second.pop_front();
    // A queue with more waiters goes to the back: the others come first.
    if (line->second.empty()) {
      waiting_.erase(line);
    } else {
      rotation_.push_back(queue);
    }
    looked = 0;
    ++running;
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
