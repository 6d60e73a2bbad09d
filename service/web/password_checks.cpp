#include "service/web/password_checks.h"

#include <algorithm>

#include "common/hashing_turns.h"
#include "platform/http/http_server_options.h"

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
    : limits_(limits), guessing_(std::move(guessing)) {
  const size_t threads = std::max<size_t>(1, limits_.threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  sweeper_ = std::thread([this] { Sweep(); });
}

PasswordChecks::~PasswordChecks() {
  std::vector<Queued> unchecked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& [address, line] : lines_) {
      for (Queued& waiting : line) unchecked.push_back(std::move(waiting));
    }
    lines_.clear();
    address_of_.clear();
    turns_.clear();
    waiting_ = 0;
    waiting_guessing_ = 0;
  }
  wake_.notify_all();
  sweep_.notify_all();
  for (Queued& waiting : unchecked) waiting.check.skip(Skip::Stopping);
  for (std::thread& thread : threads_) thread.join();
  sweeper_.join();
}

PasswordChecks::Ticket PasswordChecks::Submit(const std::string& address, Check check) {
  const bool guessing = guessing_ && guessing_(address);
  Ticket ticket;
  bool sweep_first;
  std::vector<Queued> late;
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
  for (Queued& waiting : late) waiting.check.skip(Skip::Late);
  return ticket;
}

void PasswordChecks::TakeOutThoseTooLate(std::vector<Queued>& late) {
  if (hash_time_ <= Clock::duration::zero()) return;
  const size_t threads = std::max<size_t>(1, limits_.threads);
  const auto in_time = static_cast<size_t>(limits_.deadline / hash_time_) * threads;
  // Addresses that guessed wrong of late run after all the others, and
  // theirs wait for their deadline: told at once, a guesser would only
  // guess again the sooner.
  const Clock::time_point now = Clock::now();
  for (size_t turn = turns_.size(); turn-- > 0 && waiting_ - waiting_guessing_ > in_time;) {
    const std::string address = turns_[turn];
    std::deque<Queued>& line = lines_[address];
    while (waiting_ - waiting_guessing_ > in_time) {
      const auto last = std::find_if(line.rbegin(), line.rend(), [](const Queued& waiting) { return !waiting.guessing; });
      if (last == line.rend()) break;
      const bool empties = line.size() == 1;
      late.push_back(TakeOut(address, std::prev(last.base())));
      NoteUnchecked(address, now);
      if (empties) break;
    }
  }
}

PasswordChecks::Ticket PasswordChecks::Queue(const std::string& address, bool guessing, Check check) {
  std::deque<Queued>& line = lines_[address];
  // An address new to the queue comes first, before those already
  // waiting: when more come than can be checked, a crowd of addresses that
  // arrived earlier (a flood from many addresses, each with its first
  // guess) does not make every newcomer wait for all of them, and it is
  // theirs that run out of time first. One whose check ended unhashed of
  // late is not new: a crowd whose connections keep being closed for room
  // would otherwise step in front of a newcomer each time it comes back.
  const Clock::time_point now = Clock::now();
  if (line.empty()) {
    if (UncheckedLately(address, now)) {
      turns_.push_back(address);
    } else {
      turns_.push_front(address);
    }
  }
  const Ticket ticket = ++last_ticket_;
  line.push_back(Queued{ticket, now + limits_.deadline, guessing, std::move(check)});
  address_of_[ticket] = address;
  ++waiting_;
  if (guessing) ++waiting_guessing_;
  return ticket;
}

PasswordChecks::Queued PasswordChecks::TakeOut(const std::string& address, std::deque<Queued>::iterator at) {
  std::deque<Queued>& line = lines_[address];
  Queued taken = std::move(*at);
  line.erase(at);
  address_of_.erase(taken.ticket);
  --waiting_;
  if (taken.guessing) --waiting_guessing_;
  if (line.empty()) {
    lines_.erase(address);
    turns_.erase(std::find(turns_.begin(), turns_.end(), address));
  }
  return taken;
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
    const std::string address = found->second;
    std::deque<Queued>& line = lines_[address];
    const auto at =
        std::find_if(line.begin(), line.end(), [&](const Queued& waiting) { return waiting.ticket == ticket; });
    cancelled = TakeOut(address, at);
    NoteUnchecked(address, Clock::now());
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

bool PasswordChecks::Next(std::string& address, Queued& next) {
  // Each address in turn gets a rank: those without wrong passwords of
  // late first, and within each kind those within their share of the
  // threads. The first address of the best rank goes; it then goes to the
  // back of the turns if more of its checks wait.
  const size_t share = std::max<size_t>(1, limits_.runningPerAddress);
  auto best = turns_.end();
  int best_rank = 4;
  for (auto turn = turns_.begin(); turn != turns_.end() && best_rank > 0; ++turn) {
    const auto running = running_.find(*turn);
    const bool within_share = running == running_.end() || running->second < share;
    const int rank = (guessing_ && guessing_(*turn) ? 2 : 0) + (within_share ? 0 : 1);
    if (rank < best_rank) {
      best = turn;
      best_rank = rank;
    }
  }
  if (best == turns_.end()) return false;
  address = *best;
  next = TakeOut(address, lines_[address].begin());
  unchecked_.erase(address);
  if (const auto line = lines_.find(address); line != lines_.end()) {
    turns_.erase(std::find(turns_.begin(), turns_.end(), address));
    turns_.push_back(address);
  }
  ++running_[address];
  ++running_total_;
  return true;
}

void PasswordChecks::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::string address;
    Queued next;
    wake_.wait(lock, [&] { return stopping_ || Next(address, next); });
    if (!next.check.run) return;
    lock.unlock();
    // A client gone is seen here at the latest: its check costs no hash.
    const bool gone = next.check.clientGone && next.check.clientGone();
    const Clock::time_point started = Clock::now();
    if (gone) {
      next.check.skip(Skip::ClientLeft);
    } else {
      next.check.run();
    }
    next = Queued();
    lock.lock();
    if (gone) {
      NoteUnchecked(address, Clock::now());
    } else {
      // The pace of the latest hashes, each counting for an eighth.
      const Clock::duration took = Clock::now() - started;
      hash_time_ = hash_time_ <= Clock::duration::zero() ? took : hash_time_ + (took - hash_time_) / 8;
    }
    if (--running_[address] == 0) running_.erase(address);
    --running_total_;
    // The address may run another one now.
    wake_.notify_all();
  }
}

void PasswordChecks::Sweep() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // A line's checks wait in the order they came: its first is due first.
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& [address, line] : lines_) earliest = std::min(earliest, line.front().due);
    if (earliest == Clock::time_point::max()) {
      sweep_.wait(lock);
      continue;
    }
    if (earliest > Clock::now()) {
      sweep_.wait_until(lock, earliest);
      continue;
    }
    std::vector<Queued> late;
    const Clock::time_point now = Clock::now();
    for (const std::string& address : std::vector<std::string>(turns_.begin(), turns_.end())) {
      while (lines_.count(address) != 0 && lines_[address].front().due <= now) {
        late.push_back(TakeOut(address, lines_[address].begin()));
        NoteUnchecked(address, now);
      }
    }
    lock.unlock();
    for (Queued& waiting : late) waiting.check.skip(Skip::Late);
    late.clear();
    lock.lock();
  }
}
