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
// record how they were skipped.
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
    check.skip = [this, name](Skip why) {
      std::lock_guard<std::mutex> lock(mutex_);
      skipped_.emplace_back(name, why);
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> started_;
  std::vector<std::pair<std::string, Skip>> skipped_;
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
}

// More wait than can start before their deadline at the pace of the
// latest hashes: those whose turn comes last are told at once, not when
// their deadline is over; the newest addresses, whose turns come first,
// keep their places, and so do those of addresses that guessed wrong of
// late (they wait behind the others anyway; told at once, they would only
// guess again sooner).
TEST(PasswordChecks, ChecksThatCannotStartBeforeTheirDeadlineAreToldAtOnce) {
  Gate gate;
  Guessers guessers;
  for (int n = 1; n <= 100; ++n) guessers.Add("g" + std::to_string(n));
  PasswordChecks::Limits limits = Limits(1, 200);
  limits.deadline = 10s;
  {
    PasswordChecks checks(limits, guessers.Predicate());
    // One hash of 200 ms sets the pace: at most 50 start within 10 s.
    std::mutex mutex;
    std::condition_variable done;
    bool paced = false;
    PasswordChecks::Check pace;
    pace.run = [&] {
      std::this_thread::sleep_for(200ms);
      std::lock_guard<std::mutex> lock(mutex);
      paced = true;
      done.notify_all();
    };
    ASSERT_NE(checks.Submit("p", std::move(pace)), 0u);
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return paced; });
    }
    ASSERT_NE(checks.Submit("a", gate.Check("a1")), 0u);
    gate.WaitStarted(1);
    for (const char* kind : {"g", "b"}) {
      for (int n = 1; n <= 100; ++n) {
        const std::string address = kind + std::to_string(n);
        ASSERT_NE(checks.Submit(address, gate.Check(address)), 0u);
      }
    }
    const auto skipped = gate.Skipped();
    EXPECT_GE(skipped.size(), 50u) << "told when they came, not after 10 s";
    std::set<std::string> told;
    for (const auto& [name, why] : skipped) {
      EXPECT_EQ(why, Skip::Late) << name;
      told.insert(name);
    }
    for (int n = 91; n <= 100; ++n) EXPECT_EQ(told.count("b" + std::to_string(n)), 0u) << n;
    EXPECT_EQ(told.count("b1"), 1u) << "the earliest's turn comes last";
    for (int n = 1; n <= 100; ++n) EXPECT_EQ(told.count("g" + std::to_string(n)), 0u) << n;
    gate.Open();
  }
}

}  // namespace
