// The service control of this machine behind the panel's interface. Starting
// and stopping can take seconds (systemctl waits, the pid-file stop waits for
// the process to end), so they run on a worker thread while the window keeps
// polling; meanwhile the query reports start or stop pending.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/program_dir.h"
#include "panel/logic/run_capture.h"
#include "panel/logic/service_controller.h"
#include "platform/service/service_control.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a requested start counts as pending while the service has not yet
// reported itself running (it does so only once its start has finished).
constexpr auto kStartPendingLimit = std::chrono::seconds(30);
constexpr auto kOverviewTimeLimit = std::chrono::seconds(5);

class SystemServiceController : public PanelServiceController {
 public:
  explicit SystemServiceController(const ServiceSetup& setup)
      : setup_(setup), runner_(std::make_shared<PosixCommandRunner>()) {}

  ~SystemServiceController() override {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_.joinable()) worker_.join();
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
      if (control->IsRunning()) {
        startWindow_ = false;
        return {kQueryOk, kStateRunning};
      }
      const Clock::time_point requested{Clock::duration(startRequested_.load())};
      if (pending_ == kCommandStart || (startWindow_ && Clock::now() < requested + kStartPendingLimit)) {
        return {kQueryOk, kStateStartPending};
      }
      startWindow_ = false;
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
    auto control = Control();
    if (!control->IsInstalled() || control->IsRunning()) return false;
    if (worker_.joinable()) worker_.join();
    MarkStartRequested();
    worker_ = std::thread([this] { RunStart(); });
    return true;
  }

  bool Stop(int& newState) override {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (pending_ != 0) return false;
    if (!Control()->IsRunning()) return false;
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
    startRequested_ = Clock::now().time_since_epoch().count();
    startWindow_ = true;
  }

  // On the worker thread.
  void RunStart() {
    const ServiceResult result = Control()->Start();
    if (!result.ok) {
      startWindow_ = false;
      lateFailure_ = kCommandStart;
    }
    pending_ = 0;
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
  std::atomic<bool> startWindow_{false};
  std::atomic<bool> startAfterStop_{false};
  std::atomic<Clock::rep> startRequested_{0};
};

}  // namespace

std::unique_ptr<PanelServiceController> MakeSystemServiceController(const std::string& programDir) {
  ServiceSetup setup;
  setup.program_path = programDir + "PlandoruService";
  setup.data_dir = DataDirBeside(programDir);
  return MakeSystemServiceController(setup);
}

std::unique_ptr<PanelServiceController> MakeSystemServiceController(const ServiceSetup& setup) {
  return std::make_unique<SystemServiceController>(setup);
}
