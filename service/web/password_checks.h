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
// check cannot start before its deadline when, in the order the queue will
// run them (a round of one check per address, in the order of the turns,
// then the next round), the checks before it keep the threads busy, at the
// pace of the latest hashes, until after its deadline: it is told at once,
// not when its deadline is over, those whose turn comes last first. So an
// address's single check is reached in the first round however long the
// others' lines are, and a check that has waited long is told sooner than
// a fresh one in the same place. The checks of addresses that guessed wrong
// of late run after all the others and are not told early: told at once,
// they would only guess again sooner.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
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
    // The pace of hashes until the first one is timed (zero: unknown, and
    // no check is told early before).
    Clock::duration hashTime{};
  };
  // The service's limits: the front door's, on the hashing threads.
  static Limits LimitsFrom(const HttpServerOptions& options);

  enum class Skip { Stopping, Late, ClientLeft };
  struct Check {
    std::function<bool()> clientGone;  // asked just before it would run
    std::function<void()> run;
    // alone: no other check of its address waited or ran while it
    // waited.
    std::function<void(Skip why, bool alone)> skip;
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
  struct Turn;
  // An address with checks waiting or running.
  struct Address {
    const std::string* name = nullptr;  // its key in addresses_
    std::deque<Queued> waiting;         // in the order they came
    size_t running = 0;
    // Guessed wrong of late, as last asked: its checks run after all the
    // others.
    bool guessing = false;
    // A check of it came while another waited or ran: none of its checks is
    // alone.
    bool crowded = false;
    std::list<Turn>::iterator turn;  // its place in turns_ while checks wait
  };
  // An address's place in the turns, with what a look along them in a
  // burst reads of it, so that the look reads nothing else.
  struct Turn {
    Address* address = nullptr;
    Clock::time_point first_due;  // of its first waiting check
    size_t waiting = 0;           // its checks waiting
    bool guessing = false;        // as the address's
  };
  struct Skipped {
    Check check;
    bool alone = false;
  };
  void Run();
  // Skips the checks past their deadline, as they fall due.
  void Sweep();
  // Takes out the checks that cannot start before their deadline at the
  // pace of the latest hashes (lock held), but those of addresses that
  // guessed wrong of late, the last in turn first; the caller skips them
  // as late.
  void TakeOutThoseTooLate(std::vector<Skipped>& late);
  // The next check that may start (lock held); false when none may. The
  // address counts it as running.
  bool Next(Address*& address, Queued& next);
  // Puts the check at the end of the address's line (lock held).
  Ticket Queue(const std::string& address, bool guessing, Check check);
  // Takes the check at `at` of the address's line out of the counts (lock
  // held); the address is forgotten when nothing of it waits or runs.
  Queued TakeOut(Address& address, std::deque<Queued>::iterator at);
  // Takes the checks out, the last in turn first (lock held); they ended
  // unhashed.
  void TakeOutUnchecked(std::vector<std::pair<Address*, size_t>>& at, std::vector<Skipped>& out,
                        Clock::time_point now);
  // Notes the address's guessing as just asked (lock held).
  void SetGuessing(Address& address, bool guessing);
  // Forgets the address when nothing of it waits or runs (lock held).
  void ForgetIfDone(Address& address);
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
  size_t waiting_first_ = 0;  // of addresses not guessing: those that run first
  size_t running_total_ = 0;
  // How long a hash takes of late (a moving average), and whether one has
  // been timed.
  Clock::duration hash_time_{};
  bool hash_timed_ = false;
  std::unordered_map<std::string, Address> addresses_;
  std::list<Turn> turns_;  // addresses with waiting checks, the next first
  // Every waiting check by its ticket: the first is the one due first, as
  // every check has the same deadline.
  std::map<Ticket, Address*> address_of_;
  std::unordered_map<std::string, Clock::time_point> unchecked_;  // when a check of it last ended unhashed
  size_t unchecked_prune_at_ = 0;
  // Kept between calls, so a burst of submits allocates nothing for them.
  std::vector<Turn*> round_;
  std::vector<size_t> lengths_;  // how many lines are that long
  std::vector<std::pair<Address*, size_t>> late_at_;
  std::vector<std::thread> threads_;
  std::thread sweeper_;
};
