// Password hashes take turns: no more run at once than there are slots, and
// the callers waiting are served in the order they came.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hashing_turns.h"

namespace {

TEST(HashingTurns, CallersTakeTheirTurnsInOrderAndNoMoreThanTheSlotsRunAtOnce) {
  HashingTurns turns(1);
  std::mutex mutex;
  std::vector<std::string> order;
  size_t mostBusy = 0;
  auto held = std::make_unique<HashingTurns::Turn>(turns);
  std::vector<std::thread> threads;
  // Each caller is queued before the next one comes.
  for (const char* caller : {"a", "b", "c"}) {
    const size_t before = turns.Waiting();
    threads.emplace_back([&, caller] {
      const HashingTurns::Turn turn(turns);
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(caller);
      mostBusy = std::max(mostBusy, turns.Busy());
    });
    while (turns.Waiting() == before) std::this_thread::yield();
  }
  EXPECT_EQ(turns.Busy(), 1u);
  EXPECT_EQ(turns.Waiting(), 3u);
  held.reset();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(mostBusy, 1u);
  EXPECT_EQ(turns.Busy(), 0u);
  EXPECT_EQ(turns.Waiting(), 0u);
}

TEST(HashingTurns, OneSlotPerCoreWithinTheMemoryBudget) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t hash = HashingTurns::kBytesPerHash;
  const struct {
    size_t budget;
    size_t slots;
  } cases[] = {{0, 1}, {hash - 1, 1}, {3 * hash, std::min<size_t>(cores, 3)}, {1000 * hash, cores}};
  for (const auto& c : cases) EXPECT_EQ(HashingTurns::SlotsWithin(c.budget), c.slots) << c.budget;
}

}  // namespace
