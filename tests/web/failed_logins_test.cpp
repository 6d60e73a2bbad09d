// The pause after failed logins: one address gets no more wrong answers per
// pause than the limit, however many it sends at once; others keep theirs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "service/web/failed_logins.h"

namespace {

using namespace std::chrono_literals;

TEST(FailedLogins, AnAddressPastTheLimitHasItsAnswersSpreadOverPauses) {
  FailedLogins failed(3, 2000ms, 2000ms);
  const auto t0 = FailedLogins::Clock::time_point() + 1h;
  struct Case {
    const char* address;
    std::chrono::milliseconds at, wait;
  } cases[] = {
      {"10.0.0.1", 0ms, 2000ms},    {"10.0.0.1", 100ms, 2000ms}, {"10.0.0.1", 200ms, 2000ms},
      // Three answers are due within one pause: the fourth waits for the
      // pause of the first answer to end, the next ones go out a third of
      // a pause apart, and never more than three within one pause.
      {"10.0.0.1", 300ms, 3700ms},  {"10.0.0.1", 300ms, 4366ms}, {"10.0.0.1", 300ms, 5032ms},
      {"10.0.0.1", 300ms, 5700ms},
      {"10.0.0.2", 300ms, 2000ms},  // another client is not held back
      // Once the held answers are out, the plain pause again.
      {"10.0.0.1", 10s, 2000ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failed.Failed(c.address, t0 + c.at), c.wait) << c.address << " at " << c.at.count();
  }
}

TEST(FailedLogins, NoAnswerWaitsLongerThanTheLongestHold) {
  // A flood of wrong answers at once: past the longest hold every answer
  // waits that long, instead of each pushing the next one further out.
  FailedLogins failed(2, 2000ms, 2000ms, 6000ms);
  const auto t0 = FailedLogins::Clock::time_point() + 1h;
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(failed.Failed("10.0.0.1", t0));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 4000ms, 5000ms, 6000ms, 6000ms, 6000ms,
                                                           6000ms}));
  EXPECT_EQ(failed.Failed("10.0.0.1", t0 + 10s), 2000ms) << "once they are out, the plain pause again";
}

TEST(FailedLogins, AnAddressIsGuessingUntilItsMemoryRunsOutAfterItsLastWrongAnswer) {
  FailedLogins failed(3, 2000ms, 60s);
  const auto t0 = FailedLogins::Clock::time_point() + 1h;
  EXPECT_FALSE(failed.Guessing("10.0.0.1", t0));
  failed.Failed("10.0.0.1", t0);  // answered at t0 + 2 s
  const struct {
    std::chrono::milliseconds at;
    bool guessing;
  } cases[] = {{1000ms, true}, {61999ms, true}, {62000ms, false}};
  for (const auto& c : cases) EXPECT_EQ(failed.Guessing("10.0.0.1", t0 + c.at), c.guessing) << c.at.count();
  EXPECT_FALSE(failed.Guessing("10.0.0.2", t0 + 1000ms));
}

}  // namespace
