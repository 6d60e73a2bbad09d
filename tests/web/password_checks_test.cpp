// The queue of password checks: addresses take turns, one address runs no
// more than its share, the queues are bounded, and a stop ends what waits
// without checking it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/web/password_checks.h"

namespace {

// Checks that record when they start and then wait until the gate opens.
class Gate {
 public:
  PasswordChecks::Check Check(const std::string& name) {
    return [this, name](bool check) {
      std::unique_lock<std::mutex> lock(mutex_);
      (check ? started_ : unchecked_).push_back(name);
      changed_.notify_all();
      if (check) changed_.wait(lock, [this] { return open_; });
    };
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
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::vector<std::string> Unchecked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unchecked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> started_;
  std::vector<std::string> unchecked_;
};

TEST(PasswordChecks, AddressesTakeTurnsOneCheckEach) {
  Gate gate;
  std::vector<std::string> order;
  {
    PasswordChecks checks(PasswordChecks::Limits{1, 1, 8, 64});
    ASSERT_TRUE(checks.Submit("a", gate.Check("a1")));
    gate.WaitStarted(1);
    // A flood from a, then one check each from b and c, and b's second.
    for (const char* name : {"a2", "a3", "a4"}) ASSERT_TRUE(checks.Submit("a", gate.Check(name)));
    ASSERT_TRUE(checks.Submit("b", gate.Check("b1")));
    ASSERT_TRUE(checks.Submit("c", gate.Check("c1")));
    ASSERT_TRUE(checks.Submit("b", gate.Check("b2")));
    gate.Open();
    gate.WaitStarted(7);
  }
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1", "a2", "b1", "c1", "a3", "b2", "a4"}));
}

TEST(PasswordChecks, AddressesThatGuessedWrongWaitBehindTheOthers) {
  Gate gate;
  {
    PasswordChecks checks(PasswordChecks::Limits{1, 1, 8, 64});
    ASSERT_TRUE(checks.Submit("a", gate.Check("a1")));
    gate.WaitStarted(1);
    // g's first try was no guess; its next one is, and g waits behind the
    // clients from then on.
    ASSERT_TRUE(checks.Submit("g", gate.Check("g1"), false));
    ASSERT_TRUE(checks.Submit("h", gate.Check("h1"), true));
    ASSERT_TRUE(checks.Submit("n", gate.Check("n1")));
    ASSERT_TRUE(checks.Submit("g", gate.Check("g2"), true));
    ASSERT_TRUE(checks.Submit("m", gate.Check("m1")));
    gate.Open();
    gate.WaitStarted(6);
  }
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1", "n1", "m1", "g1", "h1", "g2"}));

  // A client's address takes more than its share rather than leave a
  // thread to a guesser.
  Gate shares;
  {
    PasswordChecks checks(PasswordChecks::Limits{2, 1, 8, 64});
    ASSERT_TRUE(checks.Submit("g", shares.Check("g1"), true));
    shares.WaitStarted(1);
    ASSERT_TRUE(checks.Submit("g", shares.Check("g2"), true));
    ASSERT_TRUE(checks.Submit("a", shares.Check("a1")));
    shares.WaitStarted(2);
    ASSERT_TRUE(checks.Submit("a", shares.Check("a2")));
    ASSERT_TRUE(checks.Submit("g", shares.Check("g3"), true));
    shares.Open();
    shares.WaitStarted(5);
  }
  EXPECT_EQ(shares.Started(), std::vector<std::string>({"g1", "a1", "a2", "g2", "g3"}));
}

TEST(PasswordChecks, OneAddressRunsItsShareAndTheQueuesAreBounded) {
  Gate gate;
  {
    std::optional<PasswordChecks> queue;
    PasswordChecks& checks = queue.emplace(PasswordChecks::Limits{2, 1, 2, 3});
    ASSERT_TRUE(checks.Submit("a", gate.Check("a1")));
    ASSERT_TRUE(checks.Submit("a", gate.Check("a2")));
    ASSERT_TRUE(checks.Submit("b", gate.Check("b1")));
    // a holds its share of the threads: b's check takes the other one.
    gate.WaitStarted(2);
    EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1", "b1"}));
    EXPECT_EQ(checks.Running(), 2u);
    EXPECT_EQ(checks.Waiting(), 1u);
    ASSERT_TRUE(checks.Submit("a", gate.Check("a3")));
    EXPECT_FALSE(checks.Submit("a", gate.Check("a4"))) << "a's queue is full";
    ASSERT_TRUE(checks.Submit("c", gate.Check("c1")));
    EXPECT_FALSE(checks.Submit("d", gate.Check("d1"))) << "all queues together are full";
    EXPECT_EQ(checks.Waiting(), 3u);
    // The stop ends what waits without checking it, and waits for the
    // running checks.
    std::thread open([&] {
      // Opened only once the stop has taken the waiting checks away.
      while (gate.Unchecked().size() < 3) std::this_thread::yield();
      gate.Open();
    });
    queue.reset();
    open.join();
  }
  EXPECT_EQ(gate.Started(), std::vector<std::string>({"a1", "b1"}));
  EXPECT_EQ(gate.Unchecked(), std::vector<std::string>({"a2", "a3", "c1"}));
}

}  // namespace
