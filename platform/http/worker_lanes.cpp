#include "platform/http/worker_lanes.h"

#include <algorithm>

WorkerLanes::WorkerLanes(size_t workers, size_t per_client, size_t long_at_once)
    : per_client_(std::max<size_t>(1, per_client)), long_at_once_(std::max<size_t>(1, long_at_once)) {
  for (size_t i = 0; i < std::max<size_t>(1, workers); ++i) threads_.emplace_back([this] { Run(); });
}

WorkerLanes::~WorkerLanes() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerLanes::Post(const std::string& client, bool long_request, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Line& line = lines_[client];
    if (line.jobs.empty()) turns_.push_back(client);
    line.jobs.push_back(Job{long_request, std::move(job)});
    ++waiting_;
  }
  wake_.notify_one();
}

bool WorkerLanes::Next(std::string& client, Job& job) {
  const bool long_room = long_running_ < long_at_once_;
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    Line& line = lines_[*turn];
    if (line.running >= per_client_) continue;
    const auto eligible = std::find_if(line.jobs.begin(), line.jobs.end(),
                                       [&](const Job& waiting) { return long_room || !waiting.long_request; });
    if (eligible == line.jobs.end()) continue;
    job = std::move(*eligible);
    line.jobs.erase(eligible);
    --waiting_;
    ++line.running;
    if (job.long_request) ++long_running_;
    client = std::move(*turn);
    turns_.erase(turn);
    // A client with more waiting goes to the back: the others come first.
    if (!line.jobs.empty()) turns_.push_back(client);
    return true;
  }
  return false;
}

void WorkerLanes::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::string client;
    Job job;
    wake_.wait(lock, [&] { return Next(client, job) || (stopping_ && waiting_ == 0); });
    if (!job.run) return;
    lock.unlock();
    job.run();
    job.run = nullptr;
    lock.lock();
    if (job.long_request) --long_running_;
    const auto line = lines_.find(client);
    if (--line->second.running == 0 && line->second.jobs.empty()) lines_.erase(line);
    // The client, or a long request, may run another one now.
    wake_.notify_all();
  }
}
