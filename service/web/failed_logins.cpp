#include "service/web/failed_logins.h"

#include <algorithm>

std::chrono::milliseconds FailedLogins::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Many addresses: drop those no longer guessing, so the table stays
  // small.
  if (released_.size() > 10000) {
    for (auto it = released_.begin(); it != released_.end();) {
      it = it->second.back() + memory_ <= now ? released_.erase(it) : std::next(it);
    }
  }
  std::deque<Clock::time_point>& times = released_[address];
  Clock::time_point release = now + pause_;
  // No more than `limit` answers within one pause: the next one waits for
  // the pause of the one `limit` answers back, and held answers go out one
  // by one, so the clients' next tries come spread out, not all at once.
  if (limit_ > 0 && times.size() >= limit_) {
    const Clock::duration spacing = pause_ / static_cast<std::chrono::milliseconds::rep>(limit_);
    release = std::max({release, times.front() + pause_, times.back() + spacing});
  }
  if (longest_.count() > 0) release = std::min(release, now + longest_);
  times.push_back(release);
  while (times.size() > limit_) times.pop_front();
  return std::chrono::ceil<std::chrono::milliseconds>(release - now);
}

bool FailedLogins::Guessing(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = released_.find(address);
  return found != released_.end() && !found->second.empty() && found->second.back() + memory_ > now;
}
