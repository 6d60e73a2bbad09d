#pragma once
// Registration and control of the service "ZQService" (shown as "Plandoru").
// Where systemd runs it is the unit ZQService.service, run under a dedicated
// user; elsewhere a registration file in the data directory marks it as
// installed and a pid file tells whether it runs. Used by the service's
// /install and /uninstall switches and by the control panel.
#include "platform/service/command_runner.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

inline constexpr const char* kServiceName = "ZQService";
inline constexpr const char* kServiceUnitName = "ZQService.service";
inline constexpr const char* kServiceDisplayName = "Plandoru";
// Files in the data directory where systemd does not run.
inline constexpr const char* kServiceRegistrationFile = "ZQService.registration";
inline constexpr const char* kServicePidFile = "ZQService.pid";

struct ServiceSetup {
  std::string program_path;  // absolute path of PlandoruService
  std::string data_dir;      // ends with "/"
  // Present while systemd is the init system.
  std::string systemd_run_dir = "/run/systemd/system";
  std::string unit_dir = "/etc/systemd/system";
  // The account the unit runs under: never root.
  std::string service_user = "plandoru";
  // Grant the right to bind ports below 1024 (only when the port needs it).
  bool bind_low_ports = false;
  // How long Stop waits for the process to end where no systemd runs.
  std::chrono::milliseconds stop_timeout{30000};
};

// The setup of the running program: its own path from /proc/self/exe and the
// data directory given.
ServiceSetup ServiceSetupForThisProgram(const std::string& data_dir);

struct ServiceResult {
  bool ok = false;
  std::string message;
  // Start where no systemd runs: the process of the service, which counts as
  // starting until it has written its pid file (then it runs) or has ended
  // (then its start failed: startlog.txt says why). 0 otherwise.
  int pid = 0;
};

// True while the process lives (a zombie no longer counts).
bool ProcessRuns(int pid);

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual ServiceResult Install() = 0;
  virtual ServiceResult Uninstall() = 0;
  virtual bool IsInstalled() = 0;
  virtual bool IsRunning() = 0;
  virtual ServiceResult Start() = 0;
  virtual ServiceResult Stop() = 0;
};

// True when systemd runs (its run directory exists).
bool SystemdRuns(const ServiceSetup& setup);

// The systemd unit text for the setup.
std::string ServiceUnitText(const ServiceSetup& setup);

// The control for this machine: systemd when it runs, else the registration
// and pid files.
std::unique_ptr<ServiceControl> MakeServiceControl(const ServiceSetup& setup,
                                                   std::shared_ptr<CommandRunner> runner);
std::unique_ptr<ServiceControl> MakeSystemdServiceControl(const ServiceSetup& setup,
                                                          std::shared_ptr<CommandRunner> runner);
std::unique_ptr<ServiceControl> MakePidFileServiceControl(const ServiceSetup& setup,
                                                          std::shared_ptr<CommandRunner> runner);

// The process id file could not be written: why, and the system's errno.
class ServicePidFileError : public std::runtime_error {
 public:
  ServicePidFileError(const std::string& message, int systemErrno)
      : std::runtime_error(message), systemErrno(systemErrno) {}
  int systemErrno;
};

// Held by the running service where no systemd runs: the process id in
// data_dir + kServicePidFile, which tells the control panel that the service
// runs, removed again on destruction. Written at once under another name,
// so that its room is taken while the folder has it, and given its name by
// Publish once the service has started. ServicePidFileError where either
// step fails. One to a process.
//
// A start killed before its publish leaves its file under the other name;
// the next start removes those whose process is gone and, where
// folder_locked says that no live start can be writing one now, those that
// hold no pid: their start was killed before it wrote.
class ServicePidFile {
 public:
  ServicePidFile(const std::string& data_dir, bool folder_locked);
  ~ServicePidFile();
  ServicePidFile(const ServicePidFile&) = delete;
  ServicePidFile& operator=(const ServicePidFile&) = delete;
  void Publish();

 private:
  std::string path_;
  std::string written_;  // its name until it is published
  bool published_ = false;
};
