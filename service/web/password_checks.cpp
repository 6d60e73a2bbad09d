#include "service/web/password_checks.h"

#include <algorithm>

PasswordChecks::PasswordChecks(Limits limits) : limits_(limits) {
  const size_t threads = std::max<size_t>(1, limits_.threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

PasswordChecks::~PasswordChecks() {
  std::map<std::string, Line> unchecked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    unchecked.swap(queues_);
    rotation_.clear();
    waiting_ = 0;
  }
  wake_.notify_all();
  for (auto& [address, line] : unchecked) {
    for (Check& check : line.checks) check(false);
  }
  for (std::thread& thread : threads_) thread.join();
}

bool PasswordChecks::Submit(const std::string& address, Check check, bool guessing) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || waiting_ >= limits_.waiting) return false;
    Line& line = queues_[address];
    if (line.checks.size() >= limits_.waitingPerAddress) {
      if (line.checks.empty()) queues_.erase(address);
      return false;
    }
    if (line.checks.empty()) rotation_.push_back(address);
    line.checks.push_back(std::move(check));
    line.guessing = guessing;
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
  // In the order of the rotation: addresses without wrong passwords of late
  // first, each within its share of the threads; then beyond it (a thread
  // goes to a client rather than to a guesser); then the guessers, each
  // within its share.
  const size_t share = std::max<size_t>(1, limits_.runningPerAddress);
  const struct {
    bool guessing;
    bool within_share;
  } passes[] = {{false, true}, {false, false}, {true, true}};
  for (const auto& pass : passes) {
    for (auto it = rotation_.begin(); it != rotation_.end(); ++it) {
      Line& line = queues_[*it];
      if (line.guessing != pass.guessing || (pass.within_share && running_[*it] >= share)) continue;
      std::string next = std::move(*it);
      rotation_.erase(it);
      check = std::move(line.checks.front());
      line.checks.pop_front();
      --waiting_;
      // An address with more waiting goes to the back: the others come first.
      if (line.checks.empty()) {
        queues_.erase(next);
      } else {
        rotation_.push_back(next);
      }
      ++running_[next];
      address = std::move(next);
      return true;
    }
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
