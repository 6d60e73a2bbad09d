/*
 * Exercises installing, starting, stopping and removing a service against a scratch folder, a fake
 * command runner and a few real child processes. The fixture fills one ServiceSetup, and a test
 * adjusts it before building its control, because the existence of a directory decides whether
 * systemd counts as running. What a control does then shows up as files in the scratch folder and
 * as command lines in the fake runner. The pid file tests fork children to have real process ids,
 * while the last test drives the real PosixCommandRunner without the fixture.
 */
#include "platform/service/service_control.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Executes nothing: it records the command lines in call order, and exit_code decides what Run
// reports, so changing one field makes systemctl seem to fail.
class FakeRunner : public CommandRunner {
 public:
  int Run(const std::vector<std::string>& argv) override {
    runs.push_back(Join(argv));
    return exit_code;
  }
  // Succeeds whatever exit_code holds, and leaves the int behind the pointer unwritten.
  bool Spawn(const std::vector<std::string>& argv, int* = nullptr) override {
    spawns.push_back(Join(argv));
    return true;
  }
  // Joins with single spaces and no quoting, so {"a b"} and {"a", "b"} both give "a b":
  // expectations on the recorded text can't tell where one argument ends.
  static std::string Join(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
  }
  std::vector<std::string> runs;
  std::vector<std::string> spawns;
  int exit_code = 0;
};

// A file that can't be opened gives an empty string, so a missing file fails the caller's text
// check instead of throwing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServiceControlTest : public ::testing::Test {
 protected:
  // The pid and the test's name make the folder unique among tests running at the same time;
  // removing it first clears what an earlier process with the same pid left behind.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("svc_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "units");
    setup_.program_path = "/opt/plan doru/bin/PlandoruService";
    // The trailing slash matters: file names are appended to data_dir as plain text. The folder
    // itself isn't created here, so tests that write into it without an Install create it first.
    setup_.data_dir = (root_ / "data").string() + "/";
    // Left absent, which makes SystemdRuns answer false; the systemd test creates it to switch
    // over.
    setup_.systemd_run_dir = (root_ / "no-systemd").string();
    setup_.unit_dir = (root_ / "units").string();
    // No such account exists, which is why the systemd install is expected to run useradd first.
    setup_.service_user = "plandoru-test-no-such-user";
    setup_.stop_timeout = std::chrono::milliseconds(5000);
    runner_ = std::make_shared<FakeRunner>();
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  ServiceSetup setup_;
  std::shared_ptr<FakeRunner> runner_;
};

TEST_F(ServiceControlTest, WithoutSystemdTheRegistrationFileMarksTheInstall) {
  ASSERT_FALSE(SystemdRuns(setup_));
  auto control = MakeServiceControl(setup_, runner_);
  EXPECT_FALSE(control->IsInstalled());
  const ServiceResult installed = control->Install();
  ASSERT_TRUE(installed.ok) << installed.message;
  EXPECT_TRUE(control->IsInstalled());
  const std::string text = ReadAll(setup_.data_dir + kServiceRegistrationFile);
  EXPECT_NE(text.find("[ZQService]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DisplayName=Plandoru\n"), std::string::npos) << text;
  // The path stands unquoted here despite its space, unlike in the systemd unit, where ExecStart
  // is quoted.
  EXPECT_NE(text.find("ExecStart=/opt/plan doru/bin/PlandoruService\n"), std::string::npos);
  EXPECT_FALSE(control->IsRunning());

  ASSERT_TRUE(control->Start().ok);
  ASSERT_EQ(runner_->spawns.size(), 1u);
  EXPECT_EQ(runner_->spawns[0], setup_.program_path);

  ASSERT_TRUE(control->Uninstall().ok);
  EXPECT_FALSE(control->IsInstalled());
  EXPECT_FALSE(control->Start().ok);  // nothing registered any more
  EXPECT_TRUE(runner_->runs.empty());  // never touched systemctl
}

TEST_F(ServiceControlTest, PidFileTellsRunningAndStopEndsTheProcess) {
  // A real process stands in for the service: the pid file must name a live
  // process running the registered program.
  setup_.program_path = fs::canonical("/bin/sleep").string();
  // Built directly rather than through MakeServiceControl, so the pid file variant is tested
  // whatever the setup says about systemd.
  auto control = MakePidFileServiceControl(setup_, runner_);
  ASSERT_TRUE(control->Install().ok);

  const pid_t child = fork();
  if (child == 0) {
    execl(setup_.program_path.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the child runs the program (not the forked test binary); a
  // busy machine may take seconds.
  for (int i = 0; i < 6000; ++i) {
    // While the link can't be read, the error code keeps read_symlink from throwing; it returns an
    // empty path, which differs from the program's, and the loop tries again.
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == setup_.program_path) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string pid_path = setup_.data_dir + kServicePidFile;
  struct Case {
    std::string content;
    bool running;
  };
  // The child's row must stay last: the loop leaves its pid in the file, and the Start and Stop
  // below act on that. The number 999999999 is above the highest pid Linux can hand out, so no
  // process can have it.
  const Case cases[] = {
      {"", false},
      {"garbage", false},
      {"-5", false},
      {std::to_string(getpid()) + "\n", false},  // alive, but another program
      {"999999999\n", false},
      {std::to_string(child) + "\n", true},
  };
  for (const Case& c : cases) {
    std::ofstream(pid_path, std::ios::trunc) << c.content;
    EXPECT_EQ(control->IsRunning(), c.running) << c.content;
  }
  EXPECT_TRUE(control->Start().ok);
  EXPECT_TRUE(runner_->spawns.empty());  // already running: nothing started

  // The child stays a zombie until the waitpid below, so Stop has to count a zombie as ended to
  // succeed within stop_timeout.
  const ServiceResult stopped = control->Stop();
  EXPECT_TRUE(stopped.ok) << stopped.message;
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(control->IsRunning());
}

// Written at once, named only when published (the panel then takes the
// service for started), removed at the end; nothing is left of one never
// published.
TEST_F(ServiceControlTest, ServicePidFileIsWrittenPublishedAndRemoved) {
  fs::create_directories(setup_.data_dir);
  const std::string pid_path = setup_.data_dir + kServicePidFile;
  // Counts the folder's entries, so a leftover under any name is noticed without knowing that
  // name.
  const auto files = [this] { return std::distance(fs::directory_iterator(setup_.data_dir), fs::directory_iterator()); };
  {
    ServicePidFile pid_file(setup_.data_dir, true);
    EXPECT_FALSE(fs::exists(pid_path));
    EXPECT_EQ(files(), 1);
    pid_file.Publish();
    EXPECT_EQ(ReadAll(pid_path), std::to_string(getpid()) + "\n");
    EXPECT_EQ(fs::status(pid_path).permissions(), fs::perms(0644));
  }
  EXPECT_FALSE(fs::exists(pid_path));
  { ServicePidFile never_published(setup_.data_dir, true); }
  EXPECT_EQ(files(), 0);
  {
    ServicePidFile pid_file(setup_.data_dir, true);
    pid_file.Publish();
    // Truncating keeps the same file and changes its content, so the path still existing doesn't
    // prove ownership: the destructor has to leave a file that now holds another pid.
    std::ofstream(pid_path, std::ios::trunc) << "12345\n";  // a newer instance took over
  }
  EXPECT_TRUE(fs::exists(pid_path));
}

// A start killed before its publish leaves its file under the other name,
// which the next start removes once its process is gone. A file that holds
// no pid goes only while the folder is locked: a live start may be about to
// write it otherwise. This process's own pid in a file it did not write was
// an earlier process's.
TEST_F(ServiceControlTest, AStartRemovesTheFilesOfKilledStarts) {
  // Once reaped, the child's pid belongs to no process, which gives the table a real number for a
  // start that has ended.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const struct {
    const char* what;
    const char* name;
    std::string content;
    bool kept_locked;
    bool kept_unlocked;
  } kCases[] = {
      {"process gone", "ZQService.pid.a1B2c3", std::to_string(gone) + "\n", false, false},
      {"process live", "ZQService.pid.d4E5f6", std::to_string(live) + "\n", true, true},
      {"this process's pid", "ZQService.pid.g7H8i9", std::to_string(getpid()) + "\n", false, false},
      {"no pid written", "ZQService.pid.j1K2l3", "", false, true},
      {"published, replaced by the publish", kServicePidFile, std::to_string(gone) + "\n", true, true},
  };
  // The constructor deletes files, so the folder is rebuilt for each pass. The checks run while
  // pid_file is alive; its own temporary file isn't in the table and doesn't affect them.
  for (const bool locked : {true, false}) {
    fs::remove_all(setup_.data_dir);
    fs::create_directories(setup_.data_dir);
    for (const auto& c : kCases) std::ofstream(setup_.data_dir + c.name) << c.content;
    ServicePidFile pid_file(setup_.data_dir, locked);
    for (const auto& c : kCases) {
      EXPECT_EQ(fs::exists(setup_.data_dir + c.name), locked ? c.kept_locked : c.kept_unlocked)
          << c.what << (locked ? ", folder locked" : ", folder not locked");
    }
  }
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

TEST_F(ServiceControlTest, SystemdInstallWritesTheUnitAndEnablesIt) {
  fs::create_directories(setup_.systemd_run_dir);
  ASSERT_TRUE(SystemdRuns(setup_));
  auto control = MakeServiceControl(setup_, runner_);
  EXPECT_FALSE(control->IsInstalled());
  const ServiceResult installed = control->Install();
  ASSERT_TRUE(installed.ok) << installed.message;
  EXPECT_TRUE(control->IsInstalled());

  const std::string unit = ReadAll(root_ / "units" / "ZQService.service");
  for (const std::string line : {"Description=Plandoru\n", "User=plandoru-test-no-such-user\n",
                                 "ExecStart=\"/opt/plan doru/bin/PlandoruService\"\n",
                                 "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
  }
  // The fixture leaves bind_low_ports at its default, and the unit then asks for no capability.
  EXPECT_EQ(unit.find("AmbientCapabilities"), std::string::npos);
  EXPECT_EQ(fs::status(root_ / "units" / "ZQService.service").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // The order counts: the account is created before systemd reloads its units, and the reload
  // comes before enable so that systemd knows the new unit.
  EXPECT_EQ(runner_->runs, (std::vector<std::string>{
                               "useradd --system --user-group --no-create-home --home-dir " +
                                   setup_.data_dir + " --shell /usr/sbin/nologin " +
                                   setup_.service_user,
                               "systemctl daemon-reload",
                               "systemctl enable ZQService.service"}));

  runner_->runs.clear();
  EXPECT_TRUE(control->IsRunning());  // is-active answered 0
  EXPECT_TRUE(control->Start().ok);
  EXPECT_TRUE(control->Stop().ok);
  // The code applies to every later Run, so both the is-active query and the start command fail
  // from here on.
  runner_->exit_code = 3;
  EXPECT_FALSE(control->IsRunning());
  EXPECT_FALSE(control->Start().ok);
  // Five commands for five calls: under systemd, Start doesn't query is-active first but leaves an
  // already running service to systemctl.
  EXPECT_EQ(runner_->runs, (std::vector<std::string>{
                               "systemctl is-active --quiet ZQService.service",
                               "systemctl start ZQService.service",
                               "systemctl stop ZQService.service",
                               "systemctl is-active --quiet ZQService.service",
                               "systemctl start ZQService.service"}));

  runner_->exit_code = 0;
  runner_->runs.clear();
  ASSERT_TRUE(control->Uninstall().ok);
  EXPECT_FALSE(control->IsInstalled());
  EXPECT_EQ(runner_->runs, (std::vector<std::string>{"systemctl disable --now ZQService.service",
                                                     "systemctl daemon-reload"}));
}

TEST_F(ServiceControlTest, SystemdUnitNeverRunsAsRootAndEscapesSpecifiers) {
  setup_.service_user = "root";
  // Refused before anything is done: neither a unit file nor a command may result.
  EXPECT_FALSE(MakeSystemdServiceControl(setup_, runner_)->Install().ok);
  EXPECT_FALSE(fs::exists(root_ / "units" / "ZQService.service"));
  EXPECT_TRUE(runner_->runs.empty());

  setup_.service_user = "plandoru";
  // Both characters are special in a unit: % begins a specifier and is doubled, and the quote
  // would end the quoted path and gets a backslash. So 100%/a"b becomes 100%%/a\"b.
  setup_.program_path = "/srv/100%/a\"b/PlandoruService";
  setup_.bind_low_ports = true;
  const std::string unit = ServiceUnitText(setup_);
  EXPECT_NE(unit.find("ExecStart=\"/srv/100%%/a\\\"b/PlandoruService\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("AmbientCapabilities=CAP_NET_BIND_SERVICE\n"), std::string::npos);
}

TEST(PosixCommandRunner, RunsWithoutShellAndReportsExitCodes) {
  PosixCommandRunner runner;
  EXPECT_EQ(runner.Run({"/bin/sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(runner.Run({"true"}), 0);  // looked up on PATH
  // A program that can't be started gives -1, which no exit code can equal, as those range from 0
  // to 255.
  EXPECT_EQ(runner.Run({"/nonexistent/program"}), -1);
  EXPECT_EQ(runner.Run({}), -1);
  // An argument is one word, never shell text.
  const fs::path marker = fs::temp_directory_path() / ("runner_" + std::to_string(getpid()));
  // A shell would run the text after the semicolon and create the marker; echo merely prints it.
  EXPECT_EQ(runner.Run({"/bin/echo", "; touch " + marker.string()}), 0);
  EXPECT_FALSE(fs::exists(marker));

  EXPECT_FALSE(runner.Spawn({"/nonexistent/program"}));
  // With sh -c, the first word after the script becomes $0, so the path reaches the script as an
  // argument and needs no quoting inside it.
  ASSERT_TRUE(runner.Spawn({"/bin/sh", "-c", "echo started > \"$0\"", marker.string()}));
  // Spawn doesn't wait for the program, so the marker is polled for, up to 6000 times 10 ms, about
  // a minute.
  for (int i = 0; i < 6000 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(marker));
  fs::remove(marker);
}

}  // namespace
