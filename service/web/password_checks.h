#pragma once
// Password checks run on a few threads of their own, never on a request
// worker: a login's request is parked while its check waits here. The
// waiting checks are kept per client address and the addresses take turns,
// one check each, so a flood of logins from one address waits behind
// itself, not in front of everybody else; an address new to the queue
// takes the first turn, unless a check of it ended unhashed of late (given
// up, late, or its client left): a crowd whose checks keep being given up
// at the door comes back behind those waiting, not in front of a newcomer
// each time. Within an address the checks go in the order they came. At
// each turn, addresses that sent no wrong password of late come before
// those that did, and within each kind an address runs at most its share
// of the threads while another waits (a thread never idles while a check
// waits).
//
// A waiting check holds its request's connection, so the front door's
// connection caps bound each address's line and the queue as a whole;
// the queue bounds only the checks of addresses that guessed wrong of
// late, to a part of that, so that room is kept for the others.
//
// Every check ends in one of three ways: it runs; it is skipped (the queue
// stops, it waited past its deadline or cannot start before it, or its
// client left before its turn); or it is cancelled (its request was given
// up), which takes it out of every count at once and calls nothing. A
// check cannot start before its deadline when more wait before it than
// the threads hash in that time, at the pace of the latest checks: those
// whose turn comes last are told at once, not when their deadline is over
// (but those of addresses that guessed wrong of late, which wait behind
// all the others anyway: told at once, they would only guess again sooner).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct HttpServerOptions;

class PasswordChecks {
 public:
  using Clock = std::chrono::steady_clock;
  // The service's come from the front door's limits (LimitsFrom).
  struct Limits {
    size_t threads = 1;
    size_t runningPerAddress = 1;  // of the threads, while others wait
    size_t waitingGuessing = 0;    // addresses that guessed wrong of late
    Clock::duration deadline{};  // to start
    // How long an address whose check ended unhashed is not new to the
    // queue.
    Clock::duration uncheckedMemory{};
  };
  // The service's limits: the front door's, on the hashing threads.
  static Limits LimitsFrom(const HttpServerOptions& options);

  enum class Skip { Stopping, Late, ClientLeft };
  struct Check {
    std::function<bool()> clientGone;  // asked just before it would run
    std::function<void()> run;
    std::function<void(Skip why)> skip;
  };
  using Guessing = std::function<bool(const std::string& address)>;
  using Ticket = std::uint64_t;

  // guessing tells the addresses that guessed wrong of late (none without).
  explicit PasswordChecks(Limits limits, Guessing guessing = {});
  // Skips the waiting checks and waits for the running ones.
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Queues the check under the address; 0 (and the check dropped uncalled)
  // when the queue stops, or when the address guessed wrong of late and the
  // guessers' part is full.
  Ticket Submit(const std::string& address, Check check);
  // Takes a waiting check out, uncalled; false when it has started or
  // ended already.
  bool Cancel(Ticket ticket);

  // Checks waiting, and running, at this moment.
  size_t Waiting();
  size_t Running();

 private:
  struct Queued {
    Ticket ticket = 0;
    Clock::time_point due;  // to start by
    bool guessing = false;  // counted against waitingGuessing
    Check check;
  };
  void Run();
  // Skips the checks past their deadline, as they fall due.
  void Sweep();
  // Takes out the checks whose turn comes last while more wait than can
  // start before their deadline at the pace of the latest hashes (lock
  // held), but those of addresses that guessed wrong of late; the caller
  // skips them as late.
  void TakeOutThoseTooLate(std::vector<Queued>& late);
  // The next check that may start (lock held); false when none may.
  bool Next(std::string& address, Queued& next);
  // Puts the check at the end of the address's line (lock held).
  Ticket Queue(const std::string& address, bool guessing, Check check);
  // Takes the check at `at` of the address's line out of the counts (lock
  // held).
  Queued TakeOut(const std::string& address, std::deque<Queued>::iterator at);
  // Notes that a check of the address ended unhashed (lock held).
  void NoteUnchecked(const std::string& address, Clock::time_point now);
  // Whether a check of the address ended unhashed within the memory (lock
  // held).
  bool UncheckedLately(const std::string& address, Clock::time_point now);

  const Limits limits_;
  const Guessing guessing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable sweep_;
  bool stopping_ = false;
  Ticket last_ticket_ = 0;
  size_t waiting_ = 0;
  size_t waiting_guessing_ = 0;
  size_t running_total_ = 0;
  // How long a hash takes of late (a moving average; zero before the first).
  Clock::duration hash_time_{};
  std::unordered_map<std::string, std::deque<Queued>> lines_;
  std::unordered_map<Ticket, std::string> address_of_;
  std::unordered_map<std::string, size_t> running_;  // per address that runs any
  std::deque<std::string> turns_;                    // addresses with waiting checks, the next first
  std::unordered_map<std::string, Clock::time_point> unchecked_;  // when a check of it last ended unhashed
  size_t unchecked_prune_at_ = 0;
  std::vector<std::thread> threads_;
  std::thread sweeper_;
};
