/*
 * Hands waiting jobs to a fixed set of threads, client by client in turn. Post puts a job in its
 * client's line; Work takes it through Next and TakeFrom, runs it and then settles the counts. One
 * mutex guards the lines, the turns and the counters, which change together: a client stands in
 * turns_ once, exactly while its line holds jobs, and client_of_ knows just the waiting keys. The
 * owner empties the lines before destruction, since a worker looks at stopping_ only when Next
 * finds nothing.
 */
#include "platform/http/worker_lanes.h"

#include <algorithm>

WorkerLanes::WorkerLanes(size_t workers, size_t per_client, size_t long_at_once, std::function<void(Key key)> run)
    : per_client_(std::max<size_t>(1, per_client)),
      long_at_once_(std::max<size_t>(1, long_at_once)),
      run_(std::move(run)) {
  for (size_t i = 0; i < std::max<size_t>(1, workers); ++i) threads_.emplace_back([this] { Work(); });
}

WorkerLanes::~WorkerLanes() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerLanes::Post(Key key, const std::string& client, bool long_request) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    Line& line = lines_[client];
    if (line.jobs.empty()) turns_.push_back(client);
    line.jobs.push_back(Job{key, long_request});
    client_of_.emplace(key, client);
    ++waiting_;
    // Decided under the lock, which guards idle_ and long_running_. A long job over the bound
    // wakes nobody: the worker that ends a long one looks for it.
    wake = idle_ > 0 && MayRunNow(long_request);
  }
  if (wake) wake_.notify_one();
  return true;
}

bool WorkerLanes::Withdraw(Key key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = client_of_.find(key);
  if (found == client_of_.end()) return false;
  const auto line = lines_.find(found->second);
  auto& jobs = line->second.jobs;
  jobs.erase(std::find_if(jobs.begin(), jobs.end(), [key](const Job& job) { return job.key == key; }));
  if (jobs.empty()) {
    turns_.erase(std::find(turns_.begin(), turns_.end(), found->second));
    // A line with running jobs stays, because Work still has to lower its count.
    if (line->second.running == 0) lines_.erase(line);
  }
  // Erased last: the client's name used above lives in this entry.
  client_of_.erase(found);
  --waiting_;
  return true;
}

std::vector<WorkerLanes::Key> WorkerLanes::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  std::vector<Key> waiting;
  waiting.reserve(waiting_);
  for (auto line = lines_.begin(); line != lines_.end();) {
    for (const Job& job : line->second.jobs) waiting.push_back(job.key);
    line->second.jobs.clear();
    line = line->second.running == 0 ? lines_.erase(line) : std::next(line);
  }
  turns_.clear();
  client_of_.clear();
  waiting_ = 0;
  return waiting;
}

size_t WorkerLanes::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

size_t WorkerLanes::Wakes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakes_;
}

size_t WorkerLanes::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool WorkerLanes::TakeFrom(std::deque<std::string>::iterator turn, bool long_room, std::string& client, Job& job) {
  Line& line = lines_[*turn];
  const auto eligible = std::find_if(line.jobs.begin(), line.jobs.end(),
                                     [&](const Job& waiting) { return long_room || !waiting.long_request; });
  if (eligible == line.jobs.end()) return false;
  job = *eligible;
  line.jobs.erase(eligible);
  client_of_.erase(job.key);
  --waiting_;
  ++line.running;
  ++running_;
  if (job.long_request) ++long_running_;
  // The name is moved out before its place in turns_ goes; after the erase turn is invalid, so
  // Next returns at once.
  client = std::move(*turn);
  turns_.erase(turn);
  // A client with more waiting goes to the back: the others come first.
  if (!line.jobs.empty()) turns_.push_back(client);
  return true;
}

bool WorkerLanes::Next(std::string& client, Job& job) {
  if (waiting_ == 0) return false;
  const bool long_room = long_running_ < long_at_once_;
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    // With per_client_ 2, a client with two jobs running is passed over here even when first in
    // turn; the second loop may still serve him.
    if (lines_[*turn].running < per_client_ && TakeFrom(turn, long_room, client, job)) return true;
  }
  // Only clients past their share wait: an idle worker serves them rather
  // than idle.
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    if (TakeFrom(turn, long_room, client, job)) return true;
  }
  return false;
}

void WorkerLanes::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::string client;
    Job job;
    // Next is asked again after each wake-up: another worker may have taken the job, or the
    // wake-up may be spurious.
    while (!Next(client, job)) {
      if (stopping_) return;
      ++idle_;
      wake_.wait(lock);
      --idle_;
      ++wakes_;
    }
    lock.unlock();
    // Run without the lock, so posts and other workers go on meanwhile.
    run_(job.key);
    lock.lock();
    --running_;
    if (job.long_request) --long_running_;
    const auto line = lines_.find(client);
    if (--line->second.running == 0 && line->second.jobs.empty()) lines_.erase(line);
    // What this job's end lets run next (its client's next request, or a
    // long one) this worker takes itself at the top of the loop.
  }
}
