/*
 * One thread sleeps until the earliest due time and then calls release_ for that key. Hold and
 * Take change two maps under one mutex: due_ ordered by time, and held_, which finds a key's place
 * in due_. Once Flush has set flushed_, the thread releases what is left and ends.
 */
#include "platform/http/held_replies.h"

#include <utility>

HeldReplies::HeldReplies(std::function<void(Key key)> release)
    : release_(std::move(release)), thread_([this] { Loop(); }) {}

HeldReplies::~HeldReplies() {
  // Loop returns only after flushed_ is set; joining without this would wait for ever.
  Flush();
  thread_.join();
}

bool HeldReplies::Hold(Key key, Clock::time_point due) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (flushed_) return false;
    held_[key] = due_.emplace(due, key);
  }
  wake_.notify_one();
  return true;
}

bool HeldReplies::Take(Key key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = held_.find(key);
  if (found == held_.end()) return false;
  due_.erase(found->second);
  held_.erase(found);
  return true;
}

void HeldReplies::Flush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flushed_ = true;
  }
  wake_.notify_all();
}

void HeldReplies::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (flushed_) {
      for (const auto& [due, key] : due_) release_(key);
      due_.clear();
      held_.clear();
      return;
    }
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto first = due_.begin();
    if (first->first > Clock::now()) {
      // A copy: a reply taken out leaves the map while this waits.
      const Clock::time_point due = first->first;
      wake_.wait_until(lock, due);
      continue;
    }
    const Key key = first->second;
    held_.erase(key);
    due_.erase(first);
    // Called with the mutex held, so release_ must not call back into Hold, Take or Flush.
    release_(key);
  }
}
