// The service control of this machine behind the panel's interface. Starting
// and stopping can take seconds (systemctl waits, the pid-file stop waits for
// the process to end), so they run on a worker thread while the window keeps
// polling; meanwhile the query reports start or stop pending. The status
// question to systemd runs on a thread of its own with a time limit: a
// systemctl that hangs must not freeze the window that asks once a second.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/program_dir.h"
#include "panel/logic/panel_values.h"
#include "panel/logic/run_capture.h"
#include "panel/logic/service_controller.h"
#include "platform/service/service_control.h"

namespace {

constexpr auto kOverviewTimeLimit = std::chrono::seconds(5);
// systemctl's answer to the status question, at most.
constexpr auto kStatusTimeLimit = std::chrono::seconds(5);
// How long a query waits for a fresh answer before it returns the last one.
constexpr auto kFreshStatusWait = std::chrono::milliseconds(1000);

// "systemctl is-active": exit code 0 while the unit is active; otherwise its
// state word tells starting and stopping from inactive or failed.
ServiceQuery SystemdStatus() {
  const CapturedRun run = RunAndCapture({"systemctl", "is-active", kServiceUnitName}, kStatusTimeLimit);
  if (run.timedOut || run.exitCode < 0) return {kQueryFailed, kStateUnknown};
  if (run.exitCode == 0) return {kQueryOk, kStateRunning};
  if (run.output.rfind("activating", 0) == 0) return {kQueryOk, kStateStartPending};
  if (run.output.rfind("deactivating", 0) == 0) return {kQueryOk, kStateStopPending};
  return {kQueryOk, kStateStopped};
}

class SystemServiceController : public PanelServiceController {
 public:
  explicit SystemServiceController(const ServiceSetup& setup)
      : setup_(setup), runner_(std::make_shared<PosixCommandRunner>()) {}

  ~SystemServiceController() override {
    {
      std::lock_guard<std::mutex> lock(workerMutex_);
      if (worker_.joinable()) worker_.join();
    }
    if (statusThread_.joinable()) statusThread_.join();
  }

  ServiceQuery Query() override {
    try {
      const bool systemd = SystemdRuns(setup_);
      struct stat st {};
      const bool dataDirExists = stat(setup_.data_dir.c_str(), &st) == 0;
      // Starting and stopping need the rights of the service manager (root
      // under systemd), or the right to write the service's data folder.
      if (systemd ? geteuid() != 0 : (dataDirExists && access(setup_.data_dir.c_str(), W_OK) != 0)) {
        return {kQueryNoAccess, kStateUnknown};
      }
      auto control = Control();
      if (!control->IsInstalled()) return {kQueryNotInstalled, kStateUnknown};
      if (pending_ == kCommandStop) return {kQueryOk, kStateStopPending};
      if (systemd) {
        const ServiceQuery status = AskedStatus();
        if (pending_ == kCommandStart && status.queryError == kQueryOk && status.state != kStateRunning) {
          return {kQueryOk, kStateStartPending};
        }
        return status;
      }
      if (control->IsRunning()) {
        startedPid_ = 0;
        return {kQueryOk, kStateRunning};
      }
      // A started service writes its pid file once its start is done; until
      // then it is starting, and when it ends before, its start has failed.
      if (pending_ == kCommandStart || ProcessRuns(startedPid_)) return {kQueryOk, kStateStartPending};
      startedPid_ = 0;
      return {kQueryOk, kStateStopped};
    } catch (...) {
      return {kQueryFailed, kStateUnknown};
    }
  }

  bool Start() override {
    std::lock_guard<std::mutex> lock(workerMutex_);
    // A start asked for while a stop is still running (an update that gave
    // up waiting) follows as soon as the stop has finished.
    if (pending_ == kCommandStop) {
      startAfterStop_ = true;
      return true;
    }
    if (pending_ != 0) return false;
    if (!Control()->IsInstalled() || KnownRunning()) return false;
    if (worker_.joinable()) worker_.join();
    MarkStartRequested();
    worker_ = std::thread([this] { RunStart(); });
    return true;
  }

  bool Stop(int& newState) override {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (pending_ != 0) return false;
    if (!KnownRunning()) return false;
    if (worker_.joinable()) worker_.join();
    pending_ = kCommandStop;
    startAfterStop_ = false;
    worker_ = std::thread([this] {
      const ServiceResult result = Control()->Stop();
      if (!result.ok) lateFailure_ = kCommandStop;
      if (startAfterStop_.exchange(false)) {
        MarkStartRequested();
        RunStart();
      } else {
        pending_ = 0;
      }
    });
    newState = kStateStopPending;
    return true;
  }

  int TakeLateFailure() override { return lateFailure_.exchange(0); }

  bool RunServiceProgram(const std::string& switchText) override {
    return runner_->Spawn({setup_.program_path, switchText});
  }

  std::string Overview() override {
    if (SystemdRuns(setup_)) {
      const CapturedRun run =
          RunAndCapture({"systemctl", "status", kServiceUnitName, "--no-pager", "--full"}, kOverviewTimeLimit);
      if (run.timedOut) return "systemctl did not answer in time.";
      if (run.exitCode < 0) return "systemctl could not be run.";
      return run.output;
    }
    return PidFileOverview();
  }

 private:
  std::unique_ptr<ServiceControl> Control() { return MakeServiceControl(setup_, runner_); }

  void MarkStartRequested() {
    pending_ = kCommandStart;
    startedPid_ = 0;
  }

  // On the worker thread.
  void RunStart() {
    const ServiceResult result = Control()->Start();
    startedPid_ = result.pid;
    if (!result.ok) lateFailure_ = kCommandStart;
    pending_ = 0;
  }

  // Whether the service runs, as far as we know without waiting: the last
  // answer of systemd, or the pid file.
  bool KnownRunning() {
    if (!SystemdRuns(setup_)) return Control()->IsRunning();
    std::lock_guard<std::mutex> lock(statusMutex_);
    return statusAnswered_ && statusLast_.queryError == kQueryOk && statusLast_.state == kStateRunning;
  }

  // Asks systemd on the status thread unless a question is still open, and
  // waits a moment for a fresh answer (not after a question that ran out of
  // time: then systemctl hangs, and the last answer has to do).
  ServiceQuery AskedStatus() {
    std::unique_lock<std::mutex> lock(statusMutex_);
    if (!statusBusy_) {
      if (statusThread_.joinable()) statusThread_.join();  // done: it has left statusBusy_
      statusBusy_ = true;
      const int asked = ++statusAsked_;
      statusThread_ = std::thread([this, asked] {
        const ServiceQuery answer = SystemdStatus();
        std::lock_guard<std::mutex> done(statusMutex_);
        statusLast_ = answer;
        statusAnswered_ = true;
        statusAnsweredFor_ = asked;
        statusBusy_ = false;
        statusHung_ = answer.queryError != kQueryOk;
        statusChanged_.notify_all();
      });
      if (!statusHung_ &&
          !statusChanged_.wait_for(lock, kFreshStatusWait, [&] { return statusAnsweredFor_ == asked; })) {
        statusHung_ = true;
      }
    }
    return statusAnswered_ ? statusLast_ : ServiceQuery{kQueryFailed, kStateUnknown};
  }

  std::string PidFileOverview() {
    std::ostringstream text;
    auto control = Control();
    const bool installed = control->IsInstalled();
    const bool running = installed && control->IsRunning();
    text << "Service: " << kServiceName << " (" << kServiceDisplayName << ")\n"
         << "Control: process id file (no systemd on this machine)\n"
         << "Program: " << setup_.program_path << "\n"
         << "Registration: " << setup_.data_dir << kServiceRegistrationFile
         << (installed ? "" : " (missing: not installed)") << "\n";
    if (!running) {
      text << "State: " << (pending_ == kCommandStop ? "stopping" : "not running") << "\n";
      return text.str();
    }
    const std::string pidPath = setup_.data_dir + kServicePidFile;
    std::ifstream in(pidPath);
    long pid = 0;
    in >> pid;
    text << "State: running\n"
         << "Process id: " << pid << "\n";
    struct stat st {};
    if (stat(pidPath.c_str(), &st) == 0) {
      char when[64];
      struct tm local {};
      localtime_r(&st.st_mtime, &local);
      std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
      text << "Running since: " << when << "\n";
    }
    return text.str();
  }

  ServiceSetup setup_;
  std::shared_ptr<CommandRunner> runner_;
  std::mutex workerMutex_;
  std::thread worker_;
  std::atomic<int> pending_{0};
  std::atomic<int> lateFailure_{0};
  std::atomic<bool> startAfterStop_{false};
  std::atomic<int> startedPid_{0};
  // The status question to systemd.
  std::mutex statusMutex_;
  std::condition_variable statusChanged_;
  std::thread statusThread_;
  bool statusBusy_ = false;
  bool statusHung_ = false;
  bool statusAnswered_ = false;
  int statusAsked_ = 0;
  int statusAnsweredFor_ = 0;
  ServiceQuery statusLast_;
};

}  // namespace

std::unique_ptr<PanelServiceController> MakeSystemServiceController(const std::string& programDir) {
  ServiceSetup setup;
  setup.program_path = programDir + "PlandoruService";
  setup.data_dir = ResolvedFolder(DataDirBeside(programDir));
  return MakeSystemServiceController(setup);
}

std::unique_ptr<PanelServiceController> MakeSystemServiceController(const ServiceSetup& setup) {
  return std::make_unique<SystemServiceController>(setup);
}
