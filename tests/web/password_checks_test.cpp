// The queue of password checks: addresses take turns, those that guessed
// wrong of late wait behind the others, one address runs no more than its
// share while others wait, room is kept for those that did not guess, and a
// check ends unhashed when its client has left, when it waited too long or
// when the queue stops.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/web/password_checks.h"

namespace {

using Skip = PasswordChecks::Skip;
using namespace std::chrono_literals;

// Checks that record when they start, then wait until the gate opens, and
// record how they were skipped, and which of those skipped were alone (no
// other check of their address waiting or running).
class Gate {
 public:
  PasswordChecks::Check Check(const std::string& name, bool clientGone = false) {
    PasswordChecks::Check check;
    check.clientGone = [clientGone] { return clientGone; };
    check.run = [this, name] {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.push_back(name);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    };
    check.skip = [this, name](Skip why, bool alone) {
      std::lock_guard<std::mutex> lock(mutex_);
      skipped_.emplace_back(name, why);
      if (alone) alone_.insert(name);
      changed_.notify_all();
    };
    return check;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitStarted(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_.size() >= count; });
  }
  void WaitSkipped(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return skipped_.size() >= count; });
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::vector<std::pair<std::string, Skip>> Skipped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return skipped_;
  }
  std::set<std::string> Alone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return alone_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> started_;
  std::vector<std::pair<std::string, Skip>> skipped_;
  std::set<std::string> alone_;
};

PasswordChecks::Limits Limits(size_t threads, size_t guessing = 64) {
  PasswordChecks::Limits limits;
  limits.threads = threads;
  limits.runningPerAddress = 1;
  limits.waitingGuessing = guessing;
  limits.deadline = std::chrono::hours(1);
  return limits;
}

// The addresses that guessed wrong of late, as the queue asks at each turn.
struct Guessers {
  std::mutex mutex;
  std::set<std::string> addresses;
  PasswordChecks::Guessing Predicate() {
    return [this](const std::string& address) {
      std::lock_guard<std::mutex> lock(mutex);
      return addresses.count(address) != 0;
    };
  }
  void Add(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    addresses.insert(address);
  }
};

TEST(PasswordChecks, AddressesTakeTurnsOneCheckEachTheNewestAddressFirst) {
  Gate gate;
  {
    PasswordChecks checks(Limits(1));
    ASSERT_NE(checks.Submit("a", gate.Check("a1")), 0u);
    gate.WaitStarted(1);
    // A flood from a, then one check each from b and c, and b's second.
    for (const char* name : {"a2", "a3", "a4"}) ASSERT_NE(checks.Submit("a", gate.Check(name)), 0u);
    ASSERT_NE(checks.Submit("b", gate.Check("b1")), 0u);
    ASSERT_NE(checks.Submit("c", gate.Check("c1")), 0u);
    ASSERT_NE(checks.Submit("b", gate.Check("b2")), 0u);
    gate.Open();
    gate.WaitStarted(7);
  }
  // Each address new to the queue first (the latest first), then in turn.
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1", "c1", "b1", "a2", "b2", "a3", "a4"}));
}

TEST(PasswordChecks, AnAddressWhoseCheckEndedUnhashedComesBackBehindANewcomer) {
  Gate gate;
  PasswordChecks::Limits limits = Limits(1);
  limits.uncheckedMemory = std::chrono::hours(1);
  {
    PasswordChecks checks(limits);
    ASSERT_NE(checks.Submit("a", gate.Check("a1")), 0u);
    gate.WaitStarted(1);
    // c's check is given up (its connection made room), a newcomer n
    // comes, then c again: c is not new to the queue any more. a, whose
    // check ran, is.
    const PasswordChecks::Ticket given_up = checks.Submit("c", gate.Check("c1"));
    ASSERT_NE(given_up, 0u);
    ASSERT_TRUE(checks.Cancel(given_up));
    ASSERT_NE(checks.Submit("n", gate.Check("n1")), 0u);
    ASSERT_NE(checks.Submit("c", gate.Check("c2")), 0u);
    ASSERT_NE(checks.Submit("a", gate.Check("a2")), 0u);
    gate.Open();
    gate.WaitStarted(4);
  }
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1", "a2", "n1", "c2"}));
}

TEST(PasswordChecks, AddressesThatGuessedWrongWaitBehindTheOthersJudgedAtEachTurn) {
  Gate gate;
  Guessers guessers;
  guessers.Add("h");
  {
    PasswordChecks checks(Limits(1), guessers.Predicate());
    ASSERT_NE(checks.Submit("a", gate.Check("a1")), 0u);
    gate.WaitStarted(1);
    // g's first try came before it guessed wrong; it waits behind the
    // clients all the same once it has.
    ASSERT_NE(checks.Submit("g", gate.Check("g1")), 0u);
    ASSERT_NE(checks.Submit("h", gate.Check("h1")), 0u);
    ASSERT_NE(checks.Submit("n", gate.Check("n1")), 0u);
    guessers.Add("g");
    ASSERT_NE(checks.Submit("g", gate.Check("g2")), 0u);
    ASSERT_NE(checks.Submit("m", gate.Check("m1")), 0u);
    gate.Open();
    gate.WaitStarted(6);
  }
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1", "m1", "n1", "h1", "g1", "g2"}));

  // No thread idles while a check waits, not even for a guesser beyond
  // its share.
  Gate shares;
  {
    PasswordChecks checks(Limits(2), guessers.Predicate());
    ASSERT_NE(checks.Submit("g", shares.Check("g1")), 0u);
    ASSERT_NE(checks.Submit("g", shares.Check("g2")), 0u);
    shares.WaitStarted(2);
    EXPECT_EQ(checks.Running(), 2u);
    shares.Open();
  }
}

TEST(PasswordChecks, TheGuessersFillOnlyTheirPartAndAStopSkipsWhatWaits) {
  Gate gate;
  Guessers guessers;
  guessers.Add("g");
  {
    std::optional<PasswordChecks> queue;
    PasswordChecks& checks = queue.emplace(Limits(1, 1), guessers.Predicate());
    ASSERT_NE(checks.Submit("a", gate.Check("a1")), 0u);
    gate.WaitStarted(1);
    ASSERT_NE(checks.Submit("g", gate.Check("g1")), 0u);
    EXPECT_EQ(checks.Submit("g", gate.Check("g2")), 0u) << "the guessers' part is full";
    // The others' checks are bounded by their connections, not here.
    ASSERT_NE(checks.Submit("a", gate.Check("a2")), 0u);
    ASSERT_NE(checks.Submit("a", gate.Check("a3")), 0u);
    ASSERT_NE(checks.Submit("b", gate.Check("b1")), 0u);
    EXPECT_EQ(checks.Waiting(), 4u);
    // The stop skips what waits and waits for the running check.
    std::thread open([&] {
      gate.WaitSkipped(4);
      gate.Open();
    });
    queue.reset();
    open.join();
  }
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1"}));
  const auto skipped = gate.Skipped();
  EXPECT_EQ(skipped.size(), 4u);
  for (const auto& [name, why] : skipped) EXPECT_EQ(why, Skip::Stopping) << name;
  EXPECT_EQ(gate.Alone(), std::set<std::string>({"g1", "b1"})) << "a2 and a3 had a1 running and each other";
}

TEST(PasswordChecks, ACheckWhoseClientLeftIsNeverRunAndOneGivenUpLeavesAtOnce) {
  Gate gate;
  PasswordChecks::Limits limits = Limits(1);
  limits.deadline = 2s;
  {
    PasswordChecks checks(limits);
    ASSERT_NE(checks.Submit("a", gate.Check("a1")), 0u);
    gate.WaitStarted(1);
    // Still waiting behind a1 when its deadline passes: answered, unhashed.
    ASSERT_NE(checks.Submit("b", gate.Check("late")), 0u);
    gate.WaitSkipped(1);
    EXPECT_EQ(checks.Waiting(), 0u);
    const PasswordChecks::Ticket cancelled = checks.Submit("c", gate.Check("cancelled"));
    ASSERT_NE(cancelled, 0u);
    ASSERT_NE(checks.Submit("d", gate.Check("gone", true)), 0u);
    EXPECT_TRUE(checks.Cancel(cancelled));
    EXPECT_FALSE(checks.Cancel(cancelled));
    EXPECT_EQ(checks.Waiting(), 1u) << "a given-up check counts no more at once";
    gate.Open();
    gate.WaitSkipped(2);
  }
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1"}));
  EXPECT_EQ(gate.Skipped(),
            (std::vector<std::pair<std::string, Skip>>{{"late", Skip::Late}, {"gone", Skip::ClientLeft}}));
  EXPECT_EQ(gate.Alone(), std::set<std::string>({"late", "gone"}));
}

// The names of an address's checks from..to ("a5".."a12").
std::set<std::string> Checks(const std::string& address, int from, int to) {
  std::set<std::string> names;
  for (int n = from; n <= to; ++n) names.insert(address + std::to_string(n));
  return names;
}

std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// More wait than can start before their deadline at the pace of the latest
// hashes: a check whose turn, in the order the queue will run them, comes
// after its deadline is told at once, not when its deadline is over, and
// none that the queue reaches in time is. The order is a round of one check
// per address (the newest address first), then the next round: a
// newcomer's single check is reached in the first round however long the
// lines of others are. The checks of addresses that guessed wrong of late
// run after all of these, so they delay none of them, and they are not told
// early (told at once, a guesser would only guess again sooner).
TEST(PasswordChecks, ChecksThatCannotStartBeforeTheirDeadlineAreToldAtOnce) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, int>> lines;  // address and its checks, in the order they come
    std::set<std::string> told;
    std::set<std::string> alone;  // of those told: nothing else of their address waited or ran
  } cases[] = {
      // b1 a1 n1 | b2 a2 | b3 a3 | b4 a4 | b5: the ten that start in time.
      {"a newcomer and a guesser, then two long lines",
       {{"n", 1}, {"g", 5}, {"a", 12}, {"b", 12}},
       Checks("a", 5, 12) + Checks("b", 6, 12),
       {}},
      // The newest first: those that came first have their turn last.
      {"newcomers of one check each", {{"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"h", 1}, {"i", 1}, {"j", 1},
                                       {"k", 1}, {"l", 1}, {"m", 1}, {"o", 1}, {"q", 1}},
       {"c1", "d1"}, {"c1", "d1"}},
  };
  for (const auto& c : cases) {
    Gate gate;
    Guessers guessers;
    guessers.Add("g");
    // One thread, busy with p1; a hash takes 6 minutes and a check must
    // start within 63: the tenth in turn starts after 60, the 11th after 66.
    PasswordChecks::Limits limits = Limits(1);
    limits.deadline = 63min;
    limits.hashTime = 6min;
    {
      PasswordChecks checks(limits, guessers.Predicate());
      ASSERT_NE(checks.Submit("p", gate.Check("p1")), 0u);
      gate.WaitStarted(1);
      for (const auto& [address, count] : c.lines) {
        for (int n = 1; n <= count; ++n) {
          ASSERT_NE(checks.Submit(address, gate.Check(address + std::to_string(n))), 0u) << c.what;
        }
      }
      std::set<std::string> told;
      for (const auto& [name, why] : gate.Skipped()) {
        EXPECT_EQ(why, Skip::Late) << c.what << ": " << name;
        told.insert(name);
      }
      EXPECT_EQ(told, c.told) << c.what;
      EXPECT_EQ(gate.Alone(), c.alone) << c.what;
      gate.Open();
    }
  }
}

}  // namespace
