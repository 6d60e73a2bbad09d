#include "service/web/failed_logins.h"

void FailedLogins::Expire(std::deque<Clock::time_point>& times, Clock::time_point now) const {
  while (!times.empty() && times.front() + pause_ <= now) times.pop_front();
}

bool FailedLogins::MayTry(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pending_.find(address);
  if (found == pending_.end()) return true;
  Expire(found->second, now);
  if (found->second.empty()) {
    pending_.erase(found);
    return true;
  }
  return found->second.size() < limit_;
}

void FailedLogins::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Many addresses: drop those whose pauses are over, so the table stays small.
  if (pending_.size() > 10000) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      Expire(it->second, now);
      it = it->second.empty() ? pending_.erase(it) : std::next(it);
    }
  }
  std::deque<Clock::time_point>& times = pending_[address];
  Expire(times, now);
  if (times.size() < limit_) times.push_back(now);
}
