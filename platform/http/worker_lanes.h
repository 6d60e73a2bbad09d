#pragma once
// The request workers, and the lines requests wait in for one. Each client
// (the server names it: a user, or an address) has a line of its own; while
// other clients' requests wait, a client has at most a few requests on
// workers at once, and when nobody else waits idle workers serve him. Long
// requests have a bound of their own in the whole service. A request that
// may not run yet waits in its line holding no worker, and may be taken
// out of it again (Withdraw) without ever running.
//
// A job is named by its key and run through the one run function: a line
// holds keys, not closures. A job that is posted wakes one idle worker, and
// only when it may run now; a worker that ends a job takes the next one
// itself, so no worker is woken for nothing.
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
  using Key = const void*;

  WorkerLanes(size_t workers, size_t per_client, size_t long_at_once, std::function<void(Key key)> run);
  // Waits for the running jobs; jobs still waiting never run (the owner
  // withdraws them first, to answer them).
  ~WorkerLanes();
  WorkerLanes(const WorkerLanes&) = delete;
  WorkerLanes& operator=(const WorkerLanes&) = delete;

  // False once closed: the job is not taken and the caller answers it.
  bool Post(Key key, const std::string& client, bool long_request);
  // Takes a waiting job out of its line; false when it is running or gone.
  bool Withdraw(Key key);
  // Takes every waiting job out and takes no more from now on.
  std::vector<Key> Close();

  // Jobs waiting in the lines, and running, at this moment.
  size_t Waiting();
  size_t Running();
  // How often a sleeping worker has woken up, in all.
  size_t Wakes();

 private:
  struct Job {
    Key key = nullptr;
    bool long_request = false;
  };
  struct Line {
    std::deque<Job> jobs;
    size_t running = 0;
  };
  void Work();
  // The next job that may run (lock held): the first client in turn within
  // his share, else (when only clients past their share wait) the first one
  // in turn; in his line, the first job within the long bound.
  bool Next(std::string& client, Job& job);
  bool TakeFrom(std::deque<std::string>::iterator turn, bool long_room, std::string& client, Job& job);
  bool MayRunNow(bool long_request) const { return !long_request || long_running_ < long_at_once_; }

  const size_t per_client_;
  const size_t long_at_once_;
  const std::function<void(Key)> run_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  bool stopping_ = false;
  size_t idle_ = 0;
  size_t wakes_ = 0;
  size_t running_ = 0;
  size_t long_running_ = 0;
  size_t waiting_ = 0;
  std::unordered_map<std::string, Line> lines_;
  std::unordered_map<Key, std::string> client_of_;  // waiting jobs
  std::deque<std::string> turns_;                   // clients with waiting jobs, the next first
  std::vector<std::thread> threads_;
};
