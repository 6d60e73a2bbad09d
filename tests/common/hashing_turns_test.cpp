// Password hashes take turns: no more run at once than there are slots, and
// the waiting queues are served one caller each in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hashing_turns.h"

namespace {

TEST(HashingTurns, QueuesTakeTurnsAndNoMoreThanTheSlotsRunAtOnce) {
  HashingTurns turns(1);
  std::mutex mutex;
  std::vector<std::string> order;
  size_t mostBusy = 0;
  auto held = std::make_unique<HashingTurns::Turn>(turns, "flood");
  std::vector<std::thread> threads;
  // Each caller is queued before the next one comes.
  auto queue = [&](const std::string& name, const std::string& caller) {
    const size_t before = turns.Waiting();
    threads.emplace_back([&, name, caller] {
      const HashingTurns::Turn turn(turns, name);
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(caller);
      mostBusy = std::max(mostBusy, turns.Busy());
    });
    while (turns.Waiting() == before) std::this_thread::yield();
  };
  for (const char* caller : {"flood 1", "flood 2", "flood 3"}) queue("10.0.0.1", caller);
  queue("10.0.0.2", "other");
  held.reset();
  for (std::thread& t : threads) t.join();
  // The other client waits for one hash of the flood, not for all of them.
  EXPECT_EQ(order, (std::vector<std::string>{"flood 1", "other", "flood 2", "flood 3"}));
  EXPECT_EQ(mostBusy, 1u);
  EXPECT_EQ(turns.Busy(), 0u);
}

TEST(HashingTurns, OneQueueHoldsNoMoreThanItsShareOfTheSlots) {
  HashingTurns turns(3, 1);
  auto first = std::make_unique<HashingTurns::Turn>(turns, "10.0.0.1");
  std::thread second([&] { const HashingTurns::Turn turn(turns, "10.0.0.1"); });
  while (turns.Waiting() == 0) std::this_thread::yield();
  {
    // Slots are free, but not for the first queue.
    const HashingTurns::Turn other(turns, "10.0.0.2");
    EXPECT_EQ(turns.Busy(), 2u);
    EXPECT_EQ(turns.Waiting(), 1u);
  }
  first.reset();
  second.join();
  EXPECT_EQ(turns.Busy(), 0u);
}

TEST(HashingTurns, TheUnnamedQueueMayTakeEverySlot) {
  // A user list import hashes on every core; only clients get a share.
  HashingTurns turns(3, 1);
  const HashingTurns::Turn first(turns, "");
  const HashingTurns::Turn second(turns, "");
  const HashingTurns::Turn third(turns, "");
  EXPECT_EQ(turns.Busy(), 3u);
  EXPECT_EQ(turns.Waiting(), 0u);
}

TEST(HashingTurns, TheInnermostScopeNamesTheQueue) {
  EXPECT_EQ(HashingQueueScope::Current(), "");
  {
    const HashingQueueScope outer("10.0.0.1");
    {
      const HashingQueueScope inner("10.0.0.2");
      EXPECT_EQ(HashingQueueScope::Current(), "10.0.0.2");
    }
    EXPECT_EQ(HashingQueueScope::Current(), "10.0.0.1");
    std::string seen = "unset";
    std::thread([&] { seen = HashingQueueScope::Current(); }).join();
    EXPECT_EQ(seen, "") << "another thread has its own scope";
  }
  EXPECT_EQ(HashingQueueScope::Current(), "");
}

}  // namespace
