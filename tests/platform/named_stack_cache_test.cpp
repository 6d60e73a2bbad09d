#include "platform/stacktrace/named_stack_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A stack of `depth` made-up return addresses, all of them told apart by seed.
std::vector<void*> Frames(int seed, int depth = 12) {
  std::vector<void*> frames;
  for (int i = 0; i < depth; ++i) frames.push_back(reinterpret_cast<void*>(0x400000 + seed * 0x1000 + i * 0x10));
  return frames;
}

NamedStackCache::Lines LinesOf(int seed) {
  NamedStackCache::Lines lines;
  for (int i = 0; i < 12; ++i) {
    lines.push_back("Function" + std::to_string(seed) + "_" + std::to_string(i) +
                    "(std::string const&) at service/web/some_file_with_a_long_name.cpp:" + std::to_string(100 + i));
  }
  return lines;
}

TEST(NamedStackCache, GivesTheLinesOfExactlyTheSameAddresses) {
  NamedStackCache cache(1 << 20);
  const std::vector<void*> frames = Frames(1);
  cache.Keep(frames, LinesOf(1));
  const auto kept = cache.Find(frames);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, LinesOf(1));

  // A stack that shares all but one address, or is a part of it, is another.
  std::vector<void*> deeper = frames;
  deeper.push_back(reinterpret_cast<void*>(0x999));
  std::vector<void*> other_caller = frames;
  other_caller.back() = reinterpret_cast<void*>(0x998);
  const std::vector<void*> inner(frames.begin(), frames.end() - 1);
  for (const std::vector<void*>& stack : {deeper, other_caller, inner}) EXPECT_EQ(cache.Find(stack), nullptr);
  EXPECT_EQ(cache.Stacks(), 1u);
}

TEST(NamedStackCache, KeepsWithinItsBudgetDroppingTheStacksUsedLeastRecently) {
  // The size of one entry, measured: room for three of them.
  NamedStackCache probe(1 << 20);
  probe.Keep(Frames(0), LinesOf(0));
  const size_t one = probe.Bytes();
  ASSERT_GT(one, 0u);
  NamedStackCache cache(3 * one + one / 2);

  for (int seed : {1, 2, 3}) cache.Keep(Frames(seed), LinesOf(seed));
  ASSERT_NE(cache.Find(Frames(1)), nullptr);  // 2 is now the least recently used
  const auto held = cache.Find(Frames(3));    // still usable once dropped
  cache.Keep(Frames(4), LinesOf(4));
  cache.Keep(Frames(5), LinesOf(5));

  EXPECT_EQ(cache.Find(Frames(2)), nullptr);
  EXPECT_EQ(cache.Find(Frames(1)), nullptr);
  for (int seed : {3, 4, 5}) EXPECT_NE(cache.Find(Frames(seed)), nullptr) << seed;
  EXPECT_EQ(cache.Stacks(), 3u);
  EXPECT_LE(cache.Bytes(), 3 * one + one / 2);
  EXPECT_EQ(*held, LinesOf(3));

  // Many more stacks than fit: it stays within the budget.
  for (int seed = 10; seed < 1000; ++seed) cache.Keep(Frames(seed, 1 + seed % 64), LinesOf(seed));
  EXPECT_LE(cache.Bytes(), 3 * one + one / 2);
  EXPECT_NE(cache.Find(Frames(999, 1 + 999 % 64)), nullptr);

  // A stack whose text alone exceeds the budget is not kept, nor does it
  // push the others out.
  NamedStackCache::Lines huge(1, std::string(4 * one, 'x'));
  cache.Keep(Frames(2000), huge);
  EXPECT_EQ(cache.Find(Frames(2000)), nullptr);
  EXPECT_NE(cache.Find(Frames(999, 1 + 999 % 64)), nullptr);
}

}  // namespace
