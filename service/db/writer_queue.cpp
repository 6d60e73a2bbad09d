// The writers' queue and its commit groups.
#include "writer_queue.h"

#include <climits>
#include <cstdlib>
#include <map>

// The queue keeps a pointer to place, which must therefore stay alive until its group ends. An
// idle queue gives the lead at once; otherwise EndGroup or HandToNext ends the wait.
void WriterQueue::Enter(Place& place) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!busy_) {
    busy_ = true;
    leader_ = &place;
    place.leads = true;
    return;
  }
  line_.push_back(&place);
  lineGrew_.notify_all();
  place.wake.wait(guard, [&] { return place.leads || place.handle != nullptr; });
}

bool WriterQueue::HandToNext() {
  // In the order of arrival: a writer that may not join stops the group, so
  // that nobody behind it overtakes it.
  if (!transactionOpen_ || members_.size() >= kMaxMembers || line_.empty() || !line_.front()->mayJoin) return false;
  // From here the member is known only through members_, where EndGroup finds it to report the
  // outcome.
  Place* next = line_.front();
  line_.pop_front();
  members_.push_back(next);
  next->handle = handle_;
  next->wake.notify_one();
  return true;
}

void WriterQueue::ServeMembers(sqlite3* handle) {
  std::unique_lock<std::mutex> guard(lock_);
  handle_ = handle;
  transactionOpen_ = true;
  // Still true from an earlier group that had members; left so, the leader would return while a
  // member is using its handle.
  handBack_ = false;
  // Starts only the first member. Each Leave then starts the next, so one thread at a time uses
  // the handle.
  if (!HandToNext()) return;
  Place& leader = *leader_;
  leader.wake.wait(guard, [&] { return handBack_; });
}

void WriterQueue::Leave(Place& place, bool transactionOpen) {
  std::unique_lock<std::mutex> guard(lock_);
  // Once false, it stays false until another leader calls ServeMembers.
  transactionOpen_ = transactionOpen_ && transactionOpen;
  if (!HandToNext()) {
    handBack_ = true;
    leader_->wake.notify_one();
  }
  place.wake.wait(guard, [&] { return place.ended; });
}

void WriterQueue::EndGroup(bool committed, const Failure& failure) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Place* member : members_) {
    member->ended = true;
    member->committed = committed;
    if (!committed) member->failure = failure;
    // Notified under the lock, so the member cannot return and destroy its Place during the call.
    member->wake.notify_one();
  }
  members_.clear();
  handle_ = nullptr;
  transactionOpen_ = false;
  leader_ = nullptr;
  if (line_.empty()) {
    busy_ = false;
    return;
  }
  // busy_ stays true while the lead passes on, so a new arrival queues instead of leading a second
  // group.
  leader_ = line_.front();
  line_.pop_front();
  leader_->leads = true;
  leader_->wake.notify_one();
}

void WriterQueue::AwaitWaiting(std::size_t count) {
  std::unique_lock<std::mutex> guard(lock_);
  lineGrew_.wait(guard, [&] { return line_.size() >= count; });
}

std::shared_ptr<WriterQueue> WriterQueueOf(const std::string& path) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<WriterQueue>> registry;
  std::string key = path;
  char resolved[PATH_MAX];
  // If the path cannot be resolved, the name as given remains the key.
  if (::realpath(path.c_str(), resolved) != nullptr) key = resolved;
  std::lock_guard<std::mutex> guard(registryLock);
  // Weak entries let a queue end with its last user; an expired one is replaced here. Lookup and
  // store share one lock, so two threads cannot create two queues for one key.
  std::shared_ptr<WriterQueue> queue = registry[key].lock();
  if (!queue) {
    queue = std::make_shared<WriterQueue>();
    registry[key] = queue;
  }
  return queue;
}
