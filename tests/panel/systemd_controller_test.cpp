// The panel's service control where systemd runs, against a stand-in
// systemctl on PATH that keeps the unit's state in a file and logs its
// arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "panel/logic/service_controller.h"
#include "platform/service/service_control.h"
#include "tests/common/temp_dir.h"

namespace {

class SystemdController : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the systemd control needs root";
    std::filesystem::create_directories(dir.path() + "run-systemd");
    std::filesystem::create_directories(dir.path() + "units");
    std::filesystem::create_directories(dir.path() + "tools");
    const std::string state = dir.path() + "state";
    const std::string log = dir.path() + "calls";
    WriteFileBytes(state, "inactive");
    const std::string script = dir.path() + "tools/systemctl";
    WriteFileBytes(script,
                   "#!/bin/sh\n"
                   "echo \"$*\" >> '" + log + "'\n"
                   "case \"$1\" in\n"
                   "  is-active) [ \"$(cat '" + state + "')\" = active ] ;;\n"
                   "  start) sleep 0.3; echo active > '" + state + "' ;;\n"
                   "  stop) sleep 0.3; echo inactive > '" + state + "' ;;\n"
                   "  status) echo \"ZQService.service - Plandoru\"; echo \"   Active: $(cat '" + state + "')\" ;;\n"
                   "esac\n");
    chmod(script.c_str(), 0755);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path() + "tools:" + oldPath).c_str(), 1);
    setup.program_path = dir.path() + "bin/PlandoruService";
    setup.data_dir = dir.path() + "data/";
    setup.systemd_run_dir = dir.path() + "run-systemd";
    setup.unit_dir = dir.path() + "units";
  }
  void TearDown() override {
    if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
  }

  int WaitForState(PanelServiceController& control, int state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int seen = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = control.Query().state;
      if (seen == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }

  TempDir dir;
  ServiceSetup setup;
  std::string oldPath;
};

TEST_F(SystemdController, NotInstalledUntilTheUnitExistsThenStartsAndStops) {
  auto control = MakeSystemServiceController(setup);
  EXPECT_EQ(control->Query().queryError, kQueryNotInstalled);
  int state = 0;
  EXPECT_FALSE(control->Start());
  EXPECT_FALSE(control->Stop(state));

  WriteFileBytes(setup.unit_dir + "/" + kServiceUnitName, ServiceUnitText(setup));
  EXPECT_EQ(WaitForState(*control, kStateStopped), kStateStopped);

  // systemctl start takes its time: meanwhile the state is start pending.
  ASSERT_TRUE(control->Start());
  EXPECT_EQ(control->Query().state, kStateStartPending);
  EXPECT_EQ(WaitForState(*control, kStateRunning), kStateRunning);
  EXPECT_NE(control->Overview().find("Active: active"), std::string::npos);

  ASSERT_TRUE(control->Stop(state));
  EXPECT_EQ(state, kStateStopPending);
  EXPECT_EQ(control->Query().state, kStateStopPending);
  EXPECT_EQ(WaitForState(*control, kStateStopped), kStateStopped);
  EXPECT_EQ(control->TakeLateFailure(), 0);
  const std::string calls = ReadFileBytes(dir.path() + "calls");
  EXPECT_NE(calls.find("start ZQService.service"), std::string::npos) << calls;
  EXPECT_NE(calls.find("stop ZQService.service"), std::string::npos) << calls;
}

TEST_F(SystemdController, StartThatSystemdRefusesIsReportedLater) {
  WriteFileBytes(setup.unit_dir + "/" + kServiceUnitName, ServiceUnitText(setup));
  // A systemctl that fails every start.
  WriteFileBytes(dir.path() + "tools/systemctl", "#!/bin/sh\n[ \"$1\" = start ] && exit 1\n[ \"$1\" = is-active ] && exit 3\nexit 0\n");
  auto control = MakeSystemServiceController(setup);
  ASSERT_TRUE(control->Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int failure = 0;
  while (failure == 0 && std::chrono::steady_clock::now() < deadline) {
    failure = control->TakeLateFailure();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(failure, kCommandStart);
  EXPECT_EQ(control->Query().state, kStateStopped);  // not pending for half a minute
}

// The window asks once a second: a systemctl that hangs must not hold it.
// The question runs on a thread of its own under a time limit; meanwhile
// the query answers at once with what it knows.
TEST_F(SystemdController, HangingSystemctlDoesNotHoldTheQuery) {
  WriteFileBytes(setup.unit_dir + "/" + kServiceUnitName, ServiceUnitText(setup));
  WriteFileBytes(dir.path() + "tools/systemctl", "#!/bin/sh\n[ \"$1\" = is-active ] && exec sleep 120\nexit 0\n");
  auto control = MakeSystemServiceController(setup);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(control->Query().queryError, kQueryFailed);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(control->Query().queryError, kQueryFailed);
  // Far below the two minutes the stand-in hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
  // Once systemctl answers again, so does the query.
  WriteFileBytes(dir.path() + "tools/systemctl", "#!/bin/sh\n[ \"$1\" = is-active ] && exit 3\nexit 0\n");
  EXPECT_EQ(WaitForState(*control, kStateStopped), kStateStopped);
}

}  // namespace
