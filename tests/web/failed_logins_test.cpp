// Failed logins of one address in their pause: past the limit, no password
// is checked for that address until the oldest pause is over.
#include <gtest/gtest.h>

#include "service/web/failed_logins.h"

namespace {

TEST(FailedLogins, AnAddressPastTheLimitWaitsForItsOldestPauseOthersDoNot) {
  using namespace std::chrono_literals;
  FailedLogins failed(3, 2000ms);
  const auto t0 = FailedLogins::Clock::time_point() + 1h;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(failed.MayTry("10.0.0.1", t0 + i * 100ms)) << i;
    failed.Failed("10.0.0.1", t0 + i * 100ms);
  }
  EXPECT_FALSE(failed.MayTry("10.0.0.1", t0 + 300ms));
  // Failures while refused do not stretch the wait.
  failed.Failed("10.0.0.1", t0 + 400ms);
  EXPECT_TRUE(failed.MayTry("10.0.0.2", t0 + 400ms));
  EXPECT_FALSE(failed.MayTry("10.0.0.1", t0 + 1999ms));
  EXPECT_TRUE(failed.MayTry("10.0.0.1", t0 + 2000ms));
  EXPECT_TRUE(failed.MayTry("10.0.0.1", t0 + 10s));
}

}  // namespace
