#pragma once
// Login throttling per client address. A password is checked whenever the
// address has fewer than `checksAtOnce` checks running or waiting for their
// turn, so a right one logs in even while the address's wrong ones are in
// their pause; only a burst of simultaneous tries beyond that is refused
// unchecked (a check holds a worker meanwhile). A wrong password is
// answered only after its pause, and an address with many failures still
// in their pause has its next wrong answers held back further: it gets no
// more wrong answers per pause than the limit, however many it asks for at
// once. The answer waits in the server, not in a worker.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class FailedLogins {
 public:
  using Clock = std::chrono::steady_clock;

  FailedLogins(size_t limit, std::chrono::milliseconds pause, size_t checksAtOnce)
      : limit_(limit), pause_(pause), checksAtOnce_(checksAtOnce) {}

  // One password check of the address, from its creation to its end;
  // Started() is false when the address already has `checksAtOnce` of them.
  class Check {
   public:
    Check(FailedLogins& logins, std::string address);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
    bool Started() const { return started_; }

   private:
    FailedLogins& logins_;
    const std::string address_;
    bool started_;
  };

  // Counts a failure of the address and gives how long its answer waits:
  // the pause, or longer while the address's last `limit` answers are
  // still due within one pause of each other.
  std::chrono::milliseconds Failed(const std::string& address, Clock::time_point now = Clock::now());

 private:
  const size_t limit_;
  const std::chrono::milliseconds pause_;
  const size_t checksAtOnce_;
  std::mutex mutex_;
  // The times the latest (at most `limit`) wrong answers of each address
  // are released, oldest first.
  std::unordered_map<std::string, std::deque<Clock::time_point>> released_;
  // Checks running or waiting, per address that has any.
  std::unordered_map<std::string, size_t> checking_;
};
