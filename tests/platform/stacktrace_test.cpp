#include "platform/stacktrace/stacktrace.h"

#include <gtest/gtest.h>

#include "platform/http/template_parser.h"

#include <cstdio>
#include <latch>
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

TEST(LastExceptionCallStack, ManyThreadsNameTheirOwnStacksAtOnce) {
  struct Thrower {
    const char* name;
    void (*run)();
  };
  const Thrower throwers[] = {
      {"PlatformTestThrowOwn", [] { PlatformTestThrowOwn(); }},
      {"PlatformTestParseInLibrary", [] { PlatformTestParseInLibrary("x"); }},
      {"PlatformTestVectorAt", [] { PlatformTestVectorAt(std::vector<int>{1}, 3); }},
  };
  constexpr int kThreads = 24;
  constexpr int kRounds = 20;
  std::vector<std::string> faults(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Thrower& thrower = throwers[t % std::size(throwers)];
      start.arrive_and_wait();
      for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
        try {
          thrower.run();
        } catch (const std::exception&) {
        }
        const auto lines = LastExceptionCallStack();
        // The thrower's own line, named from the debug information with its
        // file, not another thread's stack.
        bool named = false;
        for (const std::string& line : lines) {
          if (line.find(thrower.name) != std::string::npos) {
            named = line.find("stacktrace_test.cpp:") != std::string::npos;
            break;
          }
        }
        for (const Thrower& other : throwers) {
          if (&other != &thrower && StackNames(lines, other.name)) named = false;
        }
        if (!named) faults[t] = std::string(thrower.name) + "\n" + Joined(lines);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
}

// "<kB added> <stacks named>" of the probe's first namings on that many threads.
std::pair<long, int> ProbeFirstNamings(int threads) {
  const std::string command = std::string(PLANDORU_STACK_NAMING_PROBE) + " " + std::to_string(threads);
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return {-1, -1};
  long added = -1;
  int named = -1;
  if (std::fscanf(out, "%ld %d", &added, &named) != 2) added = named = -1;
  ::pclose(out);
  return {added, named};
}

TEST(LastExceptionCallStack, ThreadsNamingFirstAtOnceReadTheDebugInformationOnce) {
  constexpr int kThreads = 16;
  const auto [alone, alone_named] = ProbeFirstNamings(1);
  const auto [together, together_named] = ProbeFirstNamings(kThreads);
  ASSERT_EQ(alone_named, 1);
  ASSERT_EQ(together_named, kThreads);
  ASSERT_GT(alone, 0);
  // What the debug information takes is held once for the process: the other
  // threads add their names, not a copy of it each.
  EXPECT_LT(together, 2 * alone) << "one thread added " << alone << " kB, " << kThreads << " at once " << together
                                 << " kB";
}

// The stacks the budget test names: one in this file, one in another unit
// of the program (whose lines need memory of their own).
std::vector<std::string> NamedOwnThrow() {
  try {
    PlatformTestThrowOwn();
  } catch (const std::exception&) {
  }
  return LastExceptionCallStack();
}

std::vector<std::string> NamedTemplateThrow() {
  try {
    TemplateParser("a<%@include b.inc%>");
  } catch (const std::exception&) {
  }
  return LastExceptionCallStack();
}

bool NamesWithLine(const std::vector<std::string>& lines, const std::string& name, const std::string& file) {
  for (const std::string& line : lines) {
    if (line.find(name) != std::string::npos) return line.find(file + ":") != std::string::npos;
  }
  return false;
}

TEST(LastExceptionCallStack, KeepsWhatItReadsWithinItsBudget) {
  struct DefaultBudgetAfterwards {
    ~DefaultBudgetAfterwards() { SetCallStackNamingBudget(kCallStackNamingBudgetBytes); }
  } restore;
  SetCallStackNamingBudget(kCallStackNamingBudgetBytes);
  ASSERT_TRUE(NamesWithLine(NamedOwnThrow(), "PlatformTestThrowOwn", "stacktrace_test.cpp"));
  const CallStackNamingMemoryUse own = CallStackNamingMemory();
  ASSERT_GT(own.now, 0u);
  EXPECT_LE(own.peak, kCallStackNamingBudgetBytes);
  ASSERT_TRUE(NamesWithLine(NamedTemplateThrow(), "TemplateParser", "template_parser.cpp"));
  ASSERT_GT(CallStackNamingMemory().peak, own.peak) << "the other unit's lines took no room of their own";

  // Room for the first stack only: the second is named from the symbol
  // table and everything read is given back; the next is read afresh.
  SetCallStackNamingBudget(own.peak);
  EXPECT_TRUE(NamesWithLine(NamedOwnThrow(), "PlatformTestThrowOwn", "stacktrace_test.cpp"));
  EXPECT_EQ(CallStackNamingMemory().now, own.now);
  const auto cut = NamedTemplateThrow();
  EXPECT_TRUE(StackNames(cut, "TemplateParser")) << Joined(cut);
  EXPECT_FALSE(NamesWithLine(cut, "TemplateParser", "template_parser.cpp")) << Joined(cut);
  EXPECT_EQ(CallStackNamingMemory().now, 0u);
  EXPECT_TRUE(NamesWithLine(NamedOwnThrow(), "PlatformTestThrowOwn", "stacktrace_test.cpp"));
  EXPECT_EQ(CallStackNamingMemory().now, own.now);

  // Too little room for the debug information itself: every stack is named
  // from the symbol table, and nothing is kept.
  SetCallStackNamingBudget(own.peak / 4);
  for (int round = 0; round < 2; ++round) {
    const auto lines = NamedOwnThrow();
    EXPECT_TRUE(StackNames(lines, "PlatformTestThrowOwn()")) << Joined(lines);
    EXPECT_FALSE(NamesWithLine(lines, "PlatformTestThrowOwn", "stacktrace_test.cpp")) << Joined(lines);
    EXPECT_EQ(CallStackNamingMemory().now, 0u);
  }

  // A stack named whole is reused; one the budget cut short is named afresh
  // the next time, from a new read, never from the text it was cut to.
  SetCallStackNamingBudget(own.peak);
  const size_t lookups_before = CallStackNamingMemory().lookups;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(NamesWithLine(NamedOwnThrow(), "PlatformTestThrowOwn", "stacktrace_test.cpp"));
    const auto lines = NamedTemplateThrow();
    EXPECT_TRUE(StackNames(lines, "TemplateParser")) << Joined(lines);
    if (round == 0) {
      EXPECT_FALSE(NamesWithLine(lines, "TemplateParser", "template_parser.cpp")) << Joined(lines);
    }
  }
  EXPECT_EQ(CallStackNamingMemory().lookups - lookups_before, 3u);
}

TEST(LastExceptionCallStack, TheSameStackThrownAgainIsNamedOnceAndReused) {
  SetCallStackNamingBudget(kCallStackNamingBudgetBytes);  // forgets the stacks named so far
  std::vector<std::vector<std::string>> named;
  const size_t lookups_before = CallStackNamingMemory().lookups;
  for (int round = 0; round < 3; ++round) {
    try {
      PlatformTestParseInLibrary("None");
    } catch (const std::exception&) {
    }
    named.push_back(LastExceptionCallStack());
  }
  const CallStackNamingMemoryUse use = CallStackNamingMemory();
  EXPECT_EQ(use.lookups - lookups_before, 1u);
  EXPECT_EQ(use.named_stacks, 1u);
  EXPECT_GT(use.named_text, 0u);
  EXPECT_LE(use.named_text, kNamedCallStacksBudgetBytes);
  ASSERT_TRUE(NamesWithLine(named[0], "PlatformTestParseInLibrary", "stacktrace_test.cpp")) << Joined(named[0]);
  EXPECT_EQ(named[1], named[0]);
  EXPECT_EQ(named[2], named[0]);

  // Thrown from elsewhere, the same function is another stack.
  try {
    PlatformTestParseInLibrary("None");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(StackNames(LastExceptionCallStack(), "PlatformTestParseInLibrary"));
  EXPECT_EQ(CallStackNamingMemory().lookups - lookups_before, 2u);
}

// A stop names stacks from the symbol table while it lasts (two servers may
// stop at once); the stacks thrown after it have their files and lines again.
TEST(LastExceptionCallStack, NamesFromSymbolsOnlyWhileAStopAsksForIt) {
  ASSERT_TRUE(NamesWithLine(NamedOwnThrow(), "PlatformTestThrowOwn", "stacktrace_test.cpp"));
  {
    CallStacksFromSymbolsOnly stop;
    { CallStacksFromSymbolsOnly other_stop; }
    const auto lines = NamedOwnThrow();
    EXPECT_TRUE(StackNames(lines, "PlatformTestThrowOwn()")) << Joined(lines);
    EXPECT_FALSE(NamesWithLine(lines, "PlatformTestThrowOwn", "stacktrace_test.cpp")) << Joined(lines);
  }
  const auto after = NamedOwnThrow();
  EXPECT_TRUE(NamesWithLine(after, "PlatformTestThrowOwn", "stacktrace_test.cpp")) << Joined(after);
}

}  // namespace
