#pragma once
// Failed logins per client address that are still in their pause. While an
// address has too many of them, its next tries fail at once without a
// password check: a flood of wrong passwords costs neither hashing time nor
// workers, and other clients are served as usual.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class FailedLogins {
 public:
  using Clock = std::chrono::steady_clock;

  FailedLogins(size_t limit, std::chrono::milliseconds pause) : limit_(limit), pause_(pause) {}

  // True when the address may have a password checked now.
  bool MayTry(const std::string& address, Clock::time_point now = Clock::now());
  // Counts a failure of the address; it stays counted for the pause.
  void Failed(const std::string& address, Clock::time_point now = Clock::now());

 private:
  void Expire(std::deque<Clock::time_point>& times, Clock::time_point now) const;

  const size_t limit_;
  const std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> pending_;
};
