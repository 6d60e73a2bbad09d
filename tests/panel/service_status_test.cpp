// The state text, the active flag and the enabled commands of the main
// window for every kind of query result, and the start report.
#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "panel/logic/service_status.h"
#include "tests/common/temp_dir.h"

namespace {

const char* const kNotInstalled =
    "Plandoru service seems not installed. To start the service, the service must be installed first.";

TEST(ServiceStatusView, TextFlagAndCommandsForEveryQueryResult) {
  TempDir dir;  // no startlog.txt: a missing report reads as success
  struct Case {
    int queryError, state;
    const char* text;
    bool active, start, stop, install, uninstall;
  } cases[] = {
      {kQueryOk, kStateUnknown, "Plandoru service is inactive", false, false, false, false, true},
      {kQueryOk, kStateStopped, "Plandoru service is inactive", false, true, false, false, true},
      {kQueryOk, kStateStartPending, "Plandoru service is inactive", false, false, false, false, true},
      {kQueryOk, kStateStopPending, "Plandoru is active", true, false, false, false, true},
      {kQueryOk, kStateRunning, "Plandoru is active", true, false, true, false, true},
      {kQueryOk, kStateContinuePending, "Plandoru service is inactive", false, false, false, false, true},
      {kQueryOk, kStatePausePending, "Plandoru is active", true, false, false, false, true},
      {kQueryOk, kStatePaused, "Plandoru service is inactive", false, false, false, false, true},
      {kQueryNoAccess, kStateRunning, "Access denied to service manager.", false, false, false, true, false},
      {kQueryNotInstalled, kStateRunning, kNotInstalled, false, false, false, true, false},
      {kQueryFailed, kStateRunning, "Cannot query the service.", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.queryError) + "/" + std::to_string(c.state));
    const StatusView view = ComputeStatusView(c.queryError, c.state, dir.path());
    EXPECT_EQ(view.text, c.text);
    EXPECT_EQ(view.active, c.active);
    EXPECT_EQ(view.startEnabled, c.start);
    EXPECT_EQ(view.stopEnabled, c.stop);
    EXPECT_EQ(view.installEnabled, c.install);
    EXPECT_EQ(view.uninstallEnabled, c.uninstall);
  }
}

TEST(ServiceStatusView, FailedStartReportReplacesTheActiveText) {
  struct Case {
    const char* ok;
    const char* errorMsg;
    const char* text;
    bool active;
  } cases[] = {
      {"0", "Cannot listen on port 80", "Cannot listen on port 80", false},
      {"0", "", "", false},
      {"1", "stale text", "Plandoru is active", true},
      {"True", "", "Plandoru is active", true},  // no number: the default (success)
      {"2", "", "Plandoru is active", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ok);
    TempDir dir;
    ASSERT_TRUE(IniWriteStrings8("StartUp", {{"ErrorMsg", c.errorMsg}, {"OK", c.ok}}, dir.path() + "startlog.txt"));
    const StatusView view = ComputeStatusView(kQueryOk, kStateRunning, dir.path());
    EXPECT_EQ(view.text, c.text);
    EXPECT_EQ(view.active, c.active);
    // The report never changes which commands are possible.
    EXPECT_TRUE(view.stopEnabled);
  }
  // An inactive service's report is not read at all.
  TempDir dir;
  ASSERT_TRUE(IniWriteStrings8("StartUp", {{"ErrorMsg", "old"}, {"OK", "0"}}, dir.path() + "startlog.txt"));
  EXPECT_EQ(ComputeStatusView(kQueryOk, kStateStopped, dir.path()).text, "Plandoru service is inactive");
}

// After a start command the report of that start is read whether or not the
// service still runs: a failed start ends the process at once.
TEST(ServiceStatusView, StartThatReportedIsShownAfterTheProcessEnded) {
  TempDir dir;
  const StartLogStamp none = StampStartLog(dir.path());
  EXPECT_FALSE(none.exists);
  ASSERT_TRUE(IniWriteStrings8("StartUp", {{"ErrorMsg", "Cannot listen on port 9980"}, {"OK", "0"}},
                               dir.path() + "startlog.txt"));
  const StartLogStamp first = StampStartLog(dir.path());
  EXPECT_NE(first, none);
  EXPECT_EQ(StampStartLog(dir.path()), first);
  // Each report replaces the file: another stamp, even with the same bytes.
  ASSERT_TRUE(IniWriteStrings8("StartUp", {{"ErrorMsg", "Cannot listen on port 9980"}, {"OK", "0"}},
                               dir.path() + "startlog.txt"));
  EXPECT_NE(StampStartLog(dir.path()), first);

  const StatusView failed = ComputeStatusView(kQueryOk, kStateStopped, dir.path(), true);
  EXPECT_EQ(failed.text, "Cannot listen on port 9980");
  EXPECT_TRUE(failed.failedStart);
  EXPECT_FALSE(failed.active);
  EXPECT_TRUE(failed.startEnabled);  // Start is given back at once
  ASSERT_TRUE(IniWriteStrings8("StartUp", {{"ErrorMsg", ""}, {"OK", "1"}}, dir.path() + "startlog.txt"));
  const StatusView fine = ComputeStatusView(kQueryOk, kStateStopped, dir.path(), true);
  EXPECT_EQ(fine.text, "Plandoru service is inactive");
  EXPECT_FALSE(fine.failedStart);
}

}  // namespace
