#pragma once
// Replies held back until they are due (the pause after a wrong password):
// one thread releases each when its time comes, so no worker waits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

class HeldReplies {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = const void*;

  // release sends the reply of a key, on the holding thread.
  explicit HeldReplies(std::function<void(Key key)> release);
  // Releases what is still held.
  ~HeldReplies();
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;

  // False once flushed: the caller releases it now.
  bool Hold(Key key, Clock::time_point due);
  // Takes a reply out before it is due; true when it was held (the caller
  // then does with it as it must; release is not called).
  bool Take(Key key);
  // Releases every held reply now, and holds no more.
  void Flush();

 private:
  void Loop();

  const std::function<void(Key)> release_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool flushed_ = false;
  std::multimap<Clock::time_point, Key> due_;
  std::unordered_map<Key, std::multimap<Clock::time_point, Key>::iterator> held_;
  std::thread thread_;
};
