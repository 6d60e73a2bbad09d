#pragma once
// The request workers, and the lines requests wait in for one. Each client
// (the server names it: a user, or an address) has a line of its own and at
// most a few requests on workers at once; long requests have a bound of
// their own in the whole service. A request that may not run yet waits in
// its line holding no worker; free workers take the clients' lines in turn.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class WorkerLanes {
 public:
  WorkerLanes(size_t workers, size_t per_client, size_t long_at_once);
  // Waits for the running jobs and the waiting ones.
  ~WorkerLanes();
  WorkerLanes(const WorkerLanes&) = delete;
  WorkerLanes& operator=(const WorkerLanes&) = delete;

  void Post(const std::string& client, bool long_request, std::function<void()> job);

 private:
  struct Job {
    bool long_request = false;
    std::function<void()> run;
  };
  struct Line {
    std::deque<Job> jobs;
    size_t running = 0;
  };
  void Run();
  // The next job that may run (lock held): the first client in turn with
  // room, its first job within the long bound. False when none may.
  bool Next(std::string& client, Job& job);

  const size_t per_client_;
  const size_t long_at_once_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  size_t long_running_ = 0;
  size_t waiting_ = 0;
  std::unordered_map<std::string, Line> lines_;
  std::deque<std::string> turns_;  // clients with waiting jobs, the next first
  std::vector<std::thread> threads_;
};
