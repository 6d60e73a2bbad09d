// When memory goes back to the system after the long requests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

#include "service/runtime/free_memory.h"

namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;

// A process whose resident size the test sets; a give-back returns it to
// what the requests still hold.
struct FakeProcess {
  explicit FakeProcess(MemoryGiveBack& rule) {
    rule.measure = [this] { return held; };
    rule.giveBack = [this] {
      ++givenBack;
      held = idle + inUse;
    };
  }
  std::size_t idle = 100 * kMB;
  std::size_t inUse = 0;  // by requests still running
  std::size_t held = idle;
  int givenBack = 0;
};

}  // namespace

// Small requests do not give back one by one; what they leave adds up, and
// the one that brings it to much gives back.
TEST(MemoryGiveBack, WhatSmallRequestsLeaveAddsUpToMuch) {
  MemoryGiveBack rule;
  FakeProcess process(rule);
  const std::size_t leftEach = rule.much / 3 + 4096;
  for (int request = 1; request <= 3; ++request) {
    { MemoryGiveBack::Watch watch(rule); process.held += leftEach; }
    EXPECT_EQ(process.givenBack, request < 3 ? 0 : 1) << "request " << request;
  }
  // Counted from what is held after the give-back.
  { MemoryGiveBack::Watch watch(rule); process.held += leftEach; }
  EXPECT_EQ(process.givenBack, 1);
}

// Two long requests run at once: the first to end gives back, but what the
// other still holds is not taken as the new normal, so it goes back when
// the other ends too.
TEST(MemoryGiveBack, ARequestStillRunningGivesBackWhenItEnds) {
  MemoryGiveBack rule;
  FakeProcess process(rule);
  auto first = std::make_optional<MemoryGiveBack::Watch>(rule);
  auto second = std::make_optional<MemoryGiveBack::Watch>(rule);
  process.inUse = 60 * kMB;  // the second's
  process.held += 2 * 60 * kMB;
  first.reset();
  EXPECT_EQ(process.givenBack, 1);
  EXPECT_EQ(process.held, process.idle + 60 * kMB);
  process.inUse = 0;  // the second lets go of its memory; it stays resident
  second.reset();
  EXPECT_EQ(process.givenBack, 2);
  EXPECT_EQ(process.held, process.idle);
}

// Memory given back elsewhere (the background cycle) lowers the mark a
// request is measured against.
TEST(MemoryGiveBack, LessHeldAtAStartLowersTheMark) {
  MemoryGiveBack rule;
  FakeProcess process(rule);
  { MemoryGiveBack::Watch watch(rule); process.held += rule.much / 2; }
  EXPECT_EQ(process.givenBack, 0);
  process.held = process.idle - rule.much;
  { MemoryGiveBack::Watch watch(rule); process.held += rule.much; }
  EXPECT_EQ(process.givenBack, 1);
}

TEST(MemoryGiveBack, ResidentBytesSeeMemoryTouched) {
  const std::size_t before = ResidentBytes();
  ASSERT_GT(before, 0u);
  const std::size_t size = 64 * kMB;
  std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 1, size);
  EXPECT_GE(ResidentBytes(), before + size / 2);
  EXPECT_EQ(block[size - 1], 1);
}
