#include "service/web/password_checks.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "common/hashing_turns.h"
#include "platform/http/http_server_options.h"

namespace {

// Where a line (in ticket order) holds the ticket.
template <class Line>
auto FindIn(Line& line, PasswordChecks::Ticket ticket) {
  return std::lower_bound(line.begin(), line.end(), ticket,
                          [](const auto& waiting, PasswordChecks::Ticket t) { return waiting.ticket < t; });
}

}  // namespace

PasswordChecks::Limits PasswordChecks::LimitsFrom(const HttpServerOptions& options) {
  Limits limits;
  limits.threads = HashingTurns::SlotsWithin(options.hashing_budget_bytes);
  limits.runningPerAddress = std::max<size_t>(1, limits.threads / 2);
  limits.waitingGuessing = options.password_checks_waiting_guessing;
  limits.deadline = options.password_check_deadline;
  limits.uncheckedMemory = options.guess_memory;
  return limits;
}

PasswordChecks::PasswordChecks(Limits limits, Guessing guessing)
    : limits_(limits), guessing_(std::move(guessing)), hash_time_(limits.hashTime) {
  const size_t threads = std::max<size_t>(1, limits_.threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  sweeper_ = std::thread([this] { Sweep(); });
}

PasswordChecks::~PasswordChecks() {
  std::vector<Skipped> unchecked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
      Address& address = it->second;
      const bool alone = !address.crowded;
      for (Queued& waiting : address.waiting) unchecked.push_back(Skipped{std::move(waiting.check), alone});
      address.waiting.clear();
      // A running check's thread still holds its address, and forgets it.
      it = address.running == 0 ? addresses_.erase(it) : std::next(it);
    }
    turns_.clear();
    address_of_.clear();
    waiting_ = 0;
    waiting_guessing_ = 0;
    waiting_first_ = 0;
  }
  wake_.notify_all();
  sweep_.notify_all();
  for (Skipped& waiting : unchecked) waiting.check.skip(Skip::Stopping, waiting.alone);
  for (std::thread& thread : threads_) thread.join();
  sweeper_.join();
}

PasswordChecks::Ticket PasswordChecks::Submit(const std::string& address, Check check) {
  const bool guessing = guessing_ && guessing_(address);
  Ticket ticket;
  bool sweep_first;
  std::vector<Skipped> late;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return 0;
    if (guessing && waiting_guessing_ >= limits_.waitingGuessing) return 0;
    ticket = Queue(address, guessing, std::move(check));
    // The sweeper waits for the first check due; a later one (every check
    // has the same deadline) needs it only when nothing else waited.
    sweep_first = waiting_ == 1;
    TakeOutThoseTooLate(late);
  }
  wake_.notify_one();
  if (sweep_first) sweep_.notify_one();
  for (Skipped& waiting : late) waiting.check.skip(Skip::Late, waiting.alone);
  return ticket;
}

void PasswordChecks::TakeOutThoseTooLate(std::vector<Skipped>& late) {
  if (hash_time_ <= Clock::duration::zero() || waiting_first_ == 0) return;
  const auto threads = static_cast<Clock::rep>(std::max<size_t>(1, limits_.threads));
  const Clock::time_point now = Clock::now();
  // A check starts once the running ones and those before it in turn have
  // left a thread to it, `threads` hashes at a time: it is late when those
  // hashes take the threads longer than the time it has left.
  const auto ahead = static_cast<Clock::rep>(running_total_) + 1 - threads;
  const auto too_late = [&](size_t before, Clock::time_point due) {
    const Clock::rep hashes = std::max<Clock::rep>(0, static_cast<Clock::rep>(before) + ahead);
    return hashes * hash_time_.count() > (due - now).count() * threads;
  };
  // Most of the time even the last starts before the earliest deadline.
  const Clock::time_point first_due = address_of_.begin()->second->waiting.front().due;
  if (!too_late(waiting_first_ - 1, first_due)) return;
  // In the order the checks will run: a round of one check per address, in
  // the order of the turns, then the next round; those of addresses that
  // guessed wrong of late run after all of these. One that cannot start in
  // time will not run, so it delays none behind it.
  round_.clear();
  lengths_.clear();
  for (Turn& turn : turns_) {
    if (turn.guessing) continue;
    round_.push_back(&turn);
    if (lengths_.size() <= turn.waiting) lengths_.resize(turn.waiting + 1);
    ++lengths_[turn.waiting];
  }
  // Whole rounds that start in time even with the least time left of all
  // are passed over unlooked at: in a burst, most of the long lines.
  size_t at = 0;
  size_t before = 0;
  for (size_t in_round = round_.size(); at + 1 < lengths_.size() && !too_late(before + in_round - 1, first_due);
       ++at) {
    before += in_round;
    in_round -= lengths_[at + 1];
  }
  if (at > 0) {
    round_.erase(
        std::remove_if(round_.begin(), round_.end(), [at](const Turn* turn) { return turn->waiting <= at; }),
        round_.end());
  }
  late_at_.clear();
  for (; !round_.empty(); ++at) {
    size_t next_round = 0;
    for (Turn* turn : round_) {
      if (too_late(before, at == 0 ? turn->first_due : turn->address->waiting[at].due)) {
        late_at_.emplace_back(turn->address, at);
      } else {
        ++before;
      }
      if (turn->waiting > at + 1) round_[next_round++] = turn;
    }
    round_.resize(next_round);
  }
  TakeOutUnchecked(late_at_, late, now);
}

void PasswordChecks::TakeOutUnchecked(std::vector<std::pair<Address*, size_t>>& at, std::vector<Skipped>& out,
                                      Clock::time_point now) {
  // The last first: within an address, its later checks first, so the
  // places of the earlier ones stay as they were.
  for (auto it = at.rbegin(); it != at.rend(); ++it) {
    Address& address = *it->first;
    const bool alone = !address.crowded;
    NoteUnchecked(*address.name, now);
    out.push_back(Skipped{TakeOut(address, address.waiting.begin() + static_cast<std::ptrdiff_t>(it->second)).check,
                          alone});
  }
}

void PasswordChecks::SetGuessing(Address& address, bool guessing) {
  if (address.guessing == guessing) return;
  address.guessing = guessing;
  if (!address.waiting.empty()) address.turn->guessing = guessing;
  if (guessing) {
    waiting_first_ -= address.waiting.size();
  } else {
    waiting_first_ += address.waiting.size();
  }
}

PasswordChecks::Ticket PasswordChecks::Queue(const std::string& name, bool guessing, Check check) {
  const auto [entry, added] = addresses_.try_emplace(name);
  Address& address = entry->second;
  if (added) address.name = &entry->first;
  if (!address.waiting.empty() || address.running > 0) address.crowded = true;
  SetGuessing(address, guessing);
  // An address new to the queue comes first, before those already
  // waiting: when more come than can be checked, a crowd of addresses that
  // arrived earlier (a flood from many addresses, each with its first
  // guess) does not make every newcomer wait for all of them, and it is
  // theirs that run out of time first. One whose check ended unhashed of
  // late is not new: a crowd whose connections keep being closed for room
  // would otherwise step in front of a newcomer each time it comes back.
  const Clock::time_point now = Clock::now();
  const Clock::time_point due = now + limits_.deadline;
  if (address.waiting.empty()) {
    address.turn = turns_.insert(UncheckedLately(name, now) ? turns_.end() : turns_.begin(),
                                 Turn{&address, due, 0, address.guessing});
  }
  const Ticket ticket = ++last_ticket_;
  address.waiting.push_back(Queued{ticket, due, guessing, std::move(check)});
  ++address.turn->waiting;
  address_of_.emplace_hint(address_of_.end(), ticket, &address);
  ++waiting_;
  if (guessing) ++waiting_guessing_;
  if (!address.guessing) ++waiting_first_;
  return ticket;
}

PasswordChecks::Queued PasswordChecks::TakeOut(Address& address, std::deque<Queued>::iterator at) {
  Queued taken = std::move(*at);
  address.waiting.erase(at);
  address_of_.erase(taken.ticket);
  --waiting_;
  if (taken.guessing) --waiting_guessing_;
  if (!address.guessing) --waiting_first_;
  if (address.waiting.empty()) {
    turns_.erase(address.turn);
    ForgetIfDone(address);
  } else {
    --address.turn->waiting;
    address.turn->first_due = address.waiting.front().due;
  }
  return taken;
}

void PasswordChecks::ForgetIfDone(Address& address) {
  if (address.waiting.empty() && address.running == 0) addresses_.erase(addresses_.find(*address.name));
}

void PasswordChecks::NoteUnchecked(const std::string& address, Clock::time_point now) {
  if (limits_.uncheckedMemory <= Clock::duration::zero()) return;
  unchecked_[address] = now;
  // Many addresses: drop those past the memory, at most once each time
  // the table has doubled, so the table stays small at little cost.
  constexpr size_t kPruneFrom = 10000;
  if (unchecked_.size() <= std::max(kPruneFrom, unchecked_prune_at_)) return;
  for (auto it = unchecked_.begin(); it != unchecked_.end();) {
    it = it->second + limits_.uncheckedMemory <= now ? unchecked_.erase(it) : std::next(it);
  }
  unchecked_prune_at_ = 2 * unchecked_.size();
}

bool PasswordChecks::UncheckedLately(const std::string& address, Clock::time_point now) {
  const auto found = unchecked_.find(address);
  if (found == unchecked_.end()) return false;
  if (found->second + limits_.uncheckedMemory > now) return true;
  unchecked_.erase(found);
  return false;
}

bool PasswordChecks::Cancel(Ticket ticket) {
  Queued cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = address_of_.find(ticket);
    if (found == address_of_.end()) return false;
    Address& address = *found->second;
    NoteUnchecked(*address.name, Clock::now());
    cancelled = TakeOut(address, FindIn(address.waiting, ticket));
  }
  // Dropped outside the lock: what it holds may take locks of its own.
  return true;
}

size_t PasswordChecks::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

size_t PasswordChecks::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_total_;
}

bool PasswordChecks::Next(Address*& address, Queued& next) {
  // Each address in turn gets a rank: those without wrong passwords of
  // late first, and within each kind those within their share of the
  // threads. The first address of the best rank goes; it then goes to the
  // back of the turns if more of its checks wait.
  const size_t share = std::max<size_t>(1, limits_.runningPerAddress);
  auto best = turns_.end();
  int best_rank = 4;
  for (auto turn = turns_.begin(); turn != turns_.end() && best_rank > 0; ++turn) {
    Address& candidate = *turn->address;
    SetGuessing(candidate, guessing_ && guessing_(*candidate.name));
    const int rank = (candidate.guessing ? 2 : 0) + (candidate.running < share ? 0 : 1);
    if (rank < best_rank) {
      best = turn;
      best_rank = rank;
    }
  }
  if (best == turns_.end()) return false;
  address = best->address;
  // Running before it is taken out: the address is not forgotten.
  ++address->running;
  ++running_total_;
  next = TakeOut(*address, address->waiting.begin());
  unchecked_.erase(*address->name);
  if (!address->waiting.empty()) turns_.splice(turns_.end(), turns_, address->turn);
  return true;
}

void PasswordChecks::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Address* address = nullptr;
    Queued next;
    wake_.wait(lock, [&] { return stopping_ || Next(address, next); });
    if (address == nullptr) return;
    const bool alone = !address->crowded;
    lock.unlock();
    // A client gone is seen here at the latest: its check costs no hash.
    const bool gone = next.check.clientGone && next.check.clientGone();
    const Clock::time_point started = Clock::now();
    if (gone) {
      next.check.skip(Skip::ClientLeft, alone);
    } else {
      next.check.run();
    }
    next = Queued();
    lock.lock();
    if (gone) {
      NoteUnchecked(*address->name, Clock::now());
    } else {
      // The pace of the latest hashes, each counting for an eighth.
      const Clock::duration took = Clock::now() - started;
      hash_time_ = hash_timed_ ? hash_time_ + (took - hash_time_) / 8 : took;
      hash_timed_ = true;
    }
    --address->running;
    --running_total_;
    ForgetIfDone(*address);
    // The address may run another one now.
    wake_.notify_all();
  }
}

void PasswordChecks::Sweep() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (address_of_.empty()) {
      sweep_.wait(lock);
      continue;
    }
    // Every check has the same deadline: the first in ticket order is due
    // first.
    const Clock::time_point earliest = address_of_.begin()->second->waiting.front().due;
    if (earliest > Clock::now()) {
      sweep_.wait_until(lock, earliest);
      continue;
    }
    const Clock::time_point now = Clock::now();
    late_at_.clear();
    for (const auto& [ticket, address] : address_of_) {
      const auto at = FindIn(address->waiting, ticket);
      if (at->due > now) break;
      late_at_.emplace_back(address, static_cast<size_t>(at - address->waiting.begin()));
    }
    std::vector<Skipped> late;
    TakeOutUnchecked(late_at_, late, now);
    lock.unlock();
    for (Skipped& waiting : late) waiting.check.skip(Skip::Late, waiting.alone);
    late.clear();
    lock.lock();
  }
}
