#pragma once
// Login throttling per client address: a wrong password is answered only
// after its pause, and an address with many failures still in their pause
// has its next wrong answers held back further: it gets no more wrong
// answers per pause than the limit, however many it asks for at once. The
// answer waits in the server, not in a worker. (The checks themselves wait
// their turn in PasswordChecks.)
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class FailedLogins {
 public:
  using Clock = std::chrono::steady_clock;

  // memory: how long an address counts as guessing after its latest wrong
  // answer went out. longest: no answer waits longer (0: no bound); the
  // time in which the answers of all the connections one address may hold
  // go out at the limit's pace. Answers scheduled further out could only
  // be for connections that have given way at the cap since, and would
  // push every later answer of the address further out for nothing.
  FailedLogins(size_t limit, std::chrono::milliseconds pause, std::chrono::milliseconds memory,
               std::chrono::milliseconds longest = std::chrono::milliseconds(0))
      : limit_(limit), pause_(pause), memory_(memory), longest_(longest) {}

  // Counts a failure of the address and gives how long its answer waits:
  // the pause, or longer while the address's last `limit` answers are
  // still due within one pause of each other, but never beyond `longest`.
  std::chrono::milliseconds Failed(const std::string& address, Clock::time_point now = Clock::now());
  // True while a wrong answer of the address is held back, or went out
  // less than `memory` ago.
  bool Guessing(const std::string& address, Clock::time_point now = Clock::now());

 private:
  const size_t limit_;
  const std::chrono::milliseconds pause_;
  const std::chrono::milliseconds memory_;
  const std::chrono::milliseconds longest_;
  std::mutex mutex_;
  // The times the latest (at most `limit`) wrong answers of each address
  // are released, oldest first.
  std::unordered_map<std::string, std::deque<Clock::time_point>> released_;
};
