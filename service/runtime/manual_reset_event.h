#pragma once
// An event that stays set once set (nothing resets it): the stop of the
// service sets it, and every wait on it returns at once from then on.
#include <chrono>
#include <condition_variable>
#include <mutex>

class ManualResetEvent {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      set_ = true;
    }
    changed_.notify_all();
  }

  bool IsSet() {
    std::lock_guard<std::mutex> guard(lock_);
    return set_;
  }

  // True when the event is set, false when the time ran out first.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};
