#include "platform/stacktrace/stacktrace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Functions with external linkage and no inlining, so their names are in the
// dynamic symbol table and appear as frames of their own.
__attribute__((noinline)) void PlatformTestThrowOwn() {
  throw std::runtime_error("own");
}

__attribute__((noinline)) int PlatformTestParseInLibrary(const std::string& text) {
  return std::stoi(text);
}

__attribute__((noinline)) int PlatformTestVectorAt(const std::vector<int>& v, size_t i) {
  return v.at(i);
}

namespace {

bool StackNames(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TEST(LastExceptionCallStack, NamesTheThrowingFunctionOfOurCode) {
  try {
    PlatformTestThrowOwn();
  } catch (const std::exception&) {
  }
  const auto lines = LastExceptionCallStack();
  ASSERT_FALSE(lines.empty());
  // Innermost first, starting at the throwing function (not the throw hook).
  EXPECT_NE(lines[0].find("PlatformTestThrowOwn()"), std::string::npos) << Joined(lines);
  EXPECT_FALSE(StackNames(lines, "__cxa_throw")) << Joined(lines);
  // Demangled, not the raw symbol.
  EXPECT_FALSE(StackNames(lines, "_Z20PlatformTestThrowOwnv")) << Joined(lines);
}

TEST(LastExceptionCallStack, SeesThrowsInsideTheStandardLibrary) {
  struct Case {
    const char* caller;
    void (*run)();
  };
  const Case cases[] = {
      {"PlatformTestParseInLibrary", [] { PlatformTestParseInLibrary("not a number"); }},
      {"PlatformTestVectorAt", [] { PlatformTestVectorAt(std::vector<int>{1, 2}, 5); }},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.caller << " did not throw";
    } catch (const std::exception&) {
    }
    const auto lines = LastExceptionCallStack();
    EXPECT_TRUE(StackNames(lines, c.caller)) << c.caller << "\n" << Joined(lines);
  }
}

TEST(LastExceptionCallStack, EachThreadKeepsItsOwnStack) {
  try {
    PlatformTestThrowOwn();
  } catch (...) {
  }
  std::vector<std::string> other_before;
  std::vector<std::string> other_after;
  std::thread other([&] {
    other_before = LastExceptionCallStack();
    try {
      PlatformTestParseInLibrary("x");
    } catch (...) {
    }
    other_after = LastExceptionCallStack();
  });
  other.join();
  EXPECT_TRUE(other_before.empty()) << Joined(other_before);
  EXPECT_TRUE(StackNames(other_after, "PlatformTestParseInLibrary")) << Joined(other_after);
  // The other thread's throw left this thread's record alone.
  const auto mine = LastExceptionCallStack();
  EXPECT_TRUE(StackNames(mine, "PlatformTestThrowOwn")) << Joined(mine);
  EXPECT_FALSE(StackNames(mine, "PlatformTestParseInLibrary")) << Joined(mine);
}

}  // namespace
