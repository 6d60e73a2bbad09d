#pragma once
// Password checks run on a few threads of their own, never on a request
// worker: a login's request is parked while its check waits here. The
// waiting checks are kept per client address and the addresses take turns,
// one check each, so a flood of logins from one address waits behind
// itself, not in front of everybody else; one address runs at most its
// share of the threads at once, unless the others waiting are all
// guessers: addresses that sent no wrong password of late take their turns
// before those that did. The queues are bounded: a check that finds
// its address's queue, or all of them together, full is refused, and the
// login says so instead of checking.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PasswordChecks {
 public:
  struct Limits {
    size_t threads = 1;
    size_t runningPerAddress = 1;  // of the threads
    size_t waitingPerAddress = 32;
    size_t waiting = 1024;         // all addresses together
  };
  // A check: run(true) checks; run(false) means it will not be checked (the
  // queue stops) and only ends its request.
  using Check = std::function<void(bool check)>;

  explicit PasswordChecks(Limits limits);
  // Ends the waiting checks unchecked and waits for the running ones.
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Queues the check under the address, among the addresses that guessed
  // wrong of late when `guessing`; false (and `check` is dropped uncalled)
  // when a queue is full.
  bool Submit(const std::string& address, Check check, bool guessing = false);

  // Checks waiting, and running, at this moment.
  size_t Waiting();
  size_t Running();

 private:
  void Run();
  // The next check whose address may run one more (lock held); false when
  // none may.
  bool Next(std::string& address, Check& check);

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  size_t waiting_ = 0;
  struct Line {
    std::deque<Check> checks;
    bool guessing = false;  // as its latest check was queued
  };
  std::map<std::string, Line> queues_;
  std::map<std::string, size_t> running_;  // per address that runs any
  std::deque<std::string> rotation_;       // addresses with waiting checks, the next first
  std::vector<std::thread> threads_;
};
