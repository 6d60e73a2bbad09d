#include "service/web/password_checks.h"

#include <algorithm>

PasswordChecks::PasswordChecks(Limits limits) : limits_(limits) {
  const size_t threads = std::max<size_t>(1, limits_.threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

PasswordChecks::~PasswordChecks() {
  std::map<std::string, std::deque<Check>> unchecked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    unchecked.swap(queues_);
    rotation_.clear();
    waiting_ = 0;
  }
  wake_.notify_all();
  for (auto& [address, queue] : unchecked) {
    for (Check& check : queue) check(false);
  }
  for (std::thread& thread : threads_) thread.join();
}

bool PasswordChecks::Submit(const std::string& address, Check check) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || waiting_ >= limits_.waiting) return false;
    std::deque<Check>& queue = queues_[address];
    if (queue.size() >= limits_.waitingPerAddress) {
      if (queue.empty()) queues_.erase(address);
      return false;
    }
    if (queue.empty()) rotation_.push_back(address);
    queue.push_back(std::move(check));
    ++waiting_;
  }
  wake_.notify_one();
  return true;
}

size_t PasswordChecks::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

size_t PasswordChecks::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t running = 0;
  for (const auto& [address, count] : running_) running += count;
  return running;
}

bool PasswordChecks::Next(std::string& address, Check& check) {
  // Each address with waiting checks is looked at once per round; one that
  // runs its share already keeps its place for the next round.
  for (size_t looked = 0; looked < rotation_.size(); ++looked) {
    std::string next = rotation_.front();
    rotation_.pop_front();
    if (running_[next] >= std::max<size_t>(1, limits_.runningPerAddress)) {
      rotation_.push_back(next);
      continue;
    }
    std::deque<Check>& queue = queues_[next];
    check = std::move(queue.front());
    queue.pop_front();
    --waiting_;
    // An address with more waiting goes to the back: the others come first.
    if (queue.empty()) {
      queues_.erase(next);
    } else {
      rotation_.push_back(next);
    }
    ++running_[next];
    address = std::move(next);
    return true;
  }
  return false;
}

void PasswordChecks::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::string address;
    Check check;
    wake_.wait(lock, [&] { return stopping_ || Next(address, check); });
    if (!check) return;
    lock.unlock();
    check(true);
    check = nullptr;
    lock.lock();
    if (--running_[address] == 0) running_.erase(address);
    // The address may run another one now.
    wake_.notify_all();
  }
}
