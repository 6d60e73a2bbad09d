/*
 * Installs, removes, starts and stops the service, through systemd where its run directory exists
 * and otherwise through files in the data folder. MakeServiceControl chooses the form; both start
 * outside programs through the CommandRunner. The pid file joins two processes: the service
 * constructs a ServicePidFile, which writes the pid under a temporary name, and shows it with
 * Publish, while PidFileServiceControl reads it elsewhere, checks it with ProcessRuns and signals
 * that process. Its destructor takes the file away again.
 */
#include "platform/service/service_control.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "common/atomic_file.h"

namespace fs = std::filesystem;

namespace {

std::string UnitPath(const ServiceSetup& setup) {
  std::string dir = setup.unit_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + kServiceUnitName;
}

// A value of a unit file line: "%" is the specifier character there.
std::string EscapeUnitPercent(const std::string& text) {
  // "/opt/50%" becomes "/opt/50%%", which systemd reads back as a single "%".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// A path as one quoted word of ExecStart.
std::string QuoteExecPath(const std::string& path) {
  std::string out = "\"";
  for (char c : EscapeUnitPercent(path)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ParentDir(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string("/") : parent.string();
}

bool UserExists(const std::string& name) {
  struct passwd pwd {};
  struct passwd* result = nullptr;
  char buffer[4096];
  // A missing user is no error to getpwnam_r: it returns 0 with a null result. A failed lookup
  // also counts as missing.
  return getpwnam_r(name.c_str(), &pwd, buffer, sizeof(buffer), &result) == 0 && result != nullptr;
}

class SystemdServiceControl : public ServiceControl {
 public:
  SystemdServiceControl(ServiceSetup setup, std::shared_ptr<CommandRunner> runner)
      : setup_(std::move(setup)), runner_(std::move(runner)) {}

  ServiceResult Install() override {
    if (setup_.service_user.empty() || setup_.service_user == "root") {
      return {false, "The service must run under a dedicated user, not root."};
    }
    if (!UserExists(setup_.service_user)) {
      // The home folder is not made here: PrepareDataDir makes it afterwards, when the new user
      // can be looked up to own it.
      runner_->Run({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                    setup_.data_dir, "--shell", "/usr/sbin/nologin", setup_.service_user});
    }
    PrepareDataDir();
    if (!WriteFileAtomically(UnitPath(setup_), ServiceUnitText(setup_), 0644)) {
      return {false, "Cannot write " + UnitPath(setup_)};
    }
    // Makes systemd read the unit file just written; an older text of the unit could otherwise
    // stay in force.
    if (Systemctl({"daemon-reload"}) != 0) return {false, "systemctl daemon-reload failed"};
    if (Systemctl({"enable", kServiceUnitName}) != 0) {
      return {false, std::string("systemctl enable ") + kServiceUnitName + " failed"};
    }
    return {true, std::string("Service ") + kServiceName + " installed."};
  }

  ServiceResult Uninstall() override {
    // Done while the unit file is still there, so that systemd can stop the service and drop its
    // links. A failure is passed over, and a file already gone is no error to fs::remove.
    Systemctl({"disable", "--now", kServiceUnitName});
    std::error_code ec;
    fs::remove(UnitPath(setup_), ec);
    if (ec) return {false, "Cannot remove " + UnitPath(setup_) + ": " + ec.message()};
    Systemctl({"daemon-reload"});
    return {true, std::string("Service ") + kServiceName + " removed."};
  }

  bool IsInstalled() override {
    std::error_code ec;
    return fs::exists(UnitPath(setup_), ec);
  }

  bool IsRunning() override { return Systemctl({"is-active", "--quiet", kServiceUnitName}) == 0; }

  ServiceResult Start() override {
    if (Systemctl({"start", kServiceUnitName}) != 0) return {false, "The service did not start."};
    return {true, ""};
  }

  ServiceResult Stop() override {
    if (Systemctl({"stop", kServiceUnitName}) != 0) return {false, "The service did not stop."};
    return {true, ""};
  }

 private:
  int Systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), "systemctl");
    return runner_->Run(args);
  }

  // The service user writes the data directory (database, logs, settings);
  // nobody else needs to read it.
  void PrepareDataDir() {
    std::error_code ec;
    fs::create_directories(setup_.data_dir, ec);
    if (geteuid() != 0) return;
    struct passwd pwd {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (getpwnam_r(setup_.service_user.c_str(), &pwd, buffer, sizeof(buffer), &result) != 0 ||
        result == nullptr) {
      return;
    }
    if (chown(setup_.data_dir.c_str(), pwd.pw_uid, pwd.pw_gid) == 0) {
      // Owner everything, group read and enter, others nothing; set only once the folder belongs
      // to the service user.
      chmod(setup_.data_dir.c_str(), 0750);
    }
  }

  ServiceSetup setup_;
  std::shared_ptr<CommandRunner> runner_;
};

// Does without systemd: a registration file in the data folder says that the service is installed,
// and the pid file says that it runs.
class PidFileServiceControl : public ServiceControl {
 public:
  PidFileServiceControl(ServiceSetup setup, std::shared_ptr<CommandRunner> runner)
      : setup_(std::move(setup)), runner_(std::move(runner)) {}

  ServiceResult Install() override {
    std::error_code ec;
    fs::create_directories(setup_.data_dir, ec);
    std::ostringstream text;
    text << "[" << kServiceName << "]\n"
         << "DisplayName=" << kServiceDisplayName << "\n"
         << "ExecStart=" << setup_.program_path << "\n";
    if (!WriteFileAtomically(RegistrationPath(), text.str(), 0644)) {
      return {false, "Cannot write " + RegistrationPath()};
    }
    return {true, std::string("Service ") + kServiceName + " installed."};
  }

  ServiceResult Uninstall() override {
    if (IsRunning()) {
      ServiceResult stopped = Stop();
      if (!stopped.ok) return stopped;
    }
    std::error_code ec;
    fs::remove(RegistrationPath(), ec);
    if (ec) return {false, "Cannot remove " + RegistrationPath() + ": " + ec.message()};
    return {true, std::string("Service ") + kServiceName + " removed."};
  }

  bool IsInstalled() override {
    std::error_code ec;
    return fs::exists(RegistrationPath(), ec);
  }

  bool IsRunning() override { return RunningPid() > 0; }

  ServiceResult Start() override {
    if (!IsInstalled()) return {false, "The service is not installed."};
    if (IsRunning()) return {true, ""};
    ServiceResult result;
    // Success means that the program was executed; IsRunning turns true only when a pid file names
    // it.
    result.ok = runner_->Spawn({setup_.program_path}, &result.pid);
    if (!result.ok) result.message = "The service did not start.";
    return result;
  }

  ServiceResult Stop() override {
    const pid_t pid = RunningPid();
    if (pid <= 0) return {true, ""};
    // ESRCH means that the process ended after RunningPid looked, which is what was wanted. No
    // stronger signal follows: a service slower than stop_timeout is reported and left running.
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) return {false, "The service did not stop."};
    const auto deadline = std::chrono::steady_clock::now() + setup_.stop_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Alive(pid)) return {true, ""};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {false, "The service did not stop in time."};
  }

 private:
  std::string RegistrationPath() const { return setup_.data_dir + kServiceRegistrationFile; }

  static bool Alive(pid_t pid) { return ProcessRuns(pid); }

  // The pid of the file when that process lives and is our program (a pid
  // left behind by a crash may since belong to something else).
  pid_t RunningPid() const {
    std::ifstream in(setup_.data_dir + kServicePidFile);
    long pid = 0;
    // No file, no number or one outside 1 to INT_MAX reads as not running; the range is checked
    // before the cast to pid_t could cut the number.
    if (!(in >> pid) || pid <= 0 || pid > INT_MAX) return 0;
    if (!Alive(static_cast<pid_t>(pid))) return 0;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && !setup_.program_path.empty()) {
      // The link in /proc names the real file, so links in program_path are resolved before
      // comparing. Where either path cannot be resolved, being alive is enough.
      const fs::path expected = fs::weakly_canonical(setup_.program_path, ec);
      if (!ec && exe != expected) return 0;
    }
    return static_cast<pid_t>(pid);
  }

  ServiceSetup setup_;
  std::shared_ptr<CommandRunner> runner_;
};

}  // namespace

bool ProcessRuns(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only asks; EPERM means that the process exists but may not be signalled by us.
  // Numbers below 1 are refused above because kill takes them for groups of processes.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers kill(0) but runs no more.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // The program's name in brackets may itself hold ")", so the last one counts: in "12 (a) b) Z
    // 1" it is at index 8 and the state at 10. An unreadable file leaves the answer at running.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
  }
  return true;
}

ServiceSetup ServiceSetupForThisProgram(const std::string& data_dir) {
  ServiceSetup setup;
  std::error_code ec;
  // A failure leaves the path empty, and RunningPid then skips its comparison of programs.
  setup.program_path = fs::read_symlink("/proc/self/exe", ec).string();
  setup.data_dir = data_dir;
  if (!setup.data_dir.empty() && setup.data_dir.back() != '/') setup.data_dir += '/';
  return setup;
}

bool SystemdRuns(const ServiceSetup& setup) {
  std::error_code ec;
  return fs::is_directory(setup.systemd_run_dir, ec);
}

std::string ServiceUnitText(const ServiceSetup& setup) {
  std::ostringstream unit;
  // UMask 0027 turns the usual 0666 of a new file into 0640 and the 0777 of a folder into 0750,
  // the mode PrepareDataDir gives the data folder.
  unit << "[Unit]\n"
       << "Description=" << kServiceDisplayName << "\n"
       << "After=network.target\n"
       << "\n"
       << "[Service]\n"
       << "Type=simple\n"
       << "User=" << setup.service_user << "\n"
       << "ExecStart=" << QuoteExecPath(setup.program_path) << "\n"
       << "WorkingDirectory=" << QuoteExecPath(ParentDir(setup.program_path)) << "\n"
       << "UMask=0027\n"
       << "TimeoutStopSec=120\n";
  // Lets the service user, who is not root, listen on ports below 1024.
  if (setup.bind_low_ports) unit << "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  unit << "\n"
       << "[Install]\n"
       << "WantedBy=multi-user.target\n";
  return unit.str();
}

std::unique_ptr<ServiceControl> MakeSystemdServiceControl(const ServiceSetup& setup,
                                                          std::shared_ptr<CommandRunner> runner) {
  return std::make_unique<SystemdServiceControl>(setup, std::move(runner));
}

std::unique_ptr<ServiceControl> MakePidFileServiceControl(const ServiceSetup& setup,
                                                          std::shared_ptr<CommandRunner> runner) {
  return std::make_unique<PidFileServiceControl>(setup, std::move(runner));
}

std::unique_ptr<ServiceControl> MakeServiceControl(const ServiceSetup& setup,
                                                   std::shared_ptr<CommandRunner> runner) {
  if (SystemdRuns(setup)) return MakeSystemdServiceControl(setup, std::move(runner));
  return MakePidFileServiceControl(setup, std::move(runner));
}

namespace {

// mkstemp's template of the pid file's name until it is published.
constexpr std::string_view kUnpublishedSuffix = ".XXXXXX";

// The files under the pid file's other name that killed
// starts left: one of a process that is gone, or of this process's pid,
// which before this one writes its own can only be an earlier process's
// (in a container the service may have the same pid at every start).
void RemoveLeftByKilledStarts(const std::string& path, bool folder_locked) {
  const fs::path named(path);
  const std::string prefix = named.filename().string() + ".";
  // For a file "x.pid" that is 5 + 7 = 12, as in "x.pid.Ab12Cd"; the published file itself is too
  // short to match.
  const size_t length = named.filename().string().size() + kUnpublishedSuffix.size();
  std::vector<fs::path> left;
  std::error_code ec;
  for (fs::directory_iterator it(named.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != length || name.compare(0, prefix.size(), prefix) != 0) continue;
    // Never opened unless a plain file: a pipe would hold the start.
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    std::ifstream in(it->path());
    long pid = 0;
    const bool holds_pid = static_cast<bool>(in >> pid) && pid > 0 && pid <= INT_MAX;
    // A file without a pid may belong to a start that has made it but not written it yet, so it
    // goes only when the folder's lock rules out such a start.
    if (holds_pid ? pid == static_cast<long>(getpid()) || !ProcessRuns(static_cast<int>(pid)) : folder_locked) {
      left.push_back(it->path());
    }
  }
  // Removed after the walk, so that the folder does not change under the iterator.
  for (const fs::path& file : left) fs::remove(file, ec);
}

}  // namespace

ServicePidFile::ServicePidFile(const std::string& data_dir, bool folder_locked)
    : path_(data_dir + kServicePidFile), written_(path_ + std::string(kUnpublishedSuffix)) {
  // Has to come before mkstemp: a file with this process's pid counts as left over, so this
  // start's own file would go too.
  RemoveLeftByKilledStarts(path_, folder_locked);
  const std::string text = std::to_string(getpid()) + "\n";
  // Replaces the X's in written_ itself, which from then on holds the real name for Publish and
  // the destructor.
  const int fd = mkstemp(written_.data());
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ssize_t put = 0;
    // mkstemp makes the file readable by its owner only; 0644 lets other users read the pid.
    if (fchmod(fd, 0644) != 0 || (put = write(fd, text.data(), text.size())) < 0) {
      error = errno;
    } else if (put != static_cast<ssize_t>(text.size())) {
      // A short write sets no errno; it is reported as a full disk.
      error = ENOSPC;
    } else if (fsync(fd) != 0) {
      error = errno;
    }
    if (close(fd) != 0 && error == 0) error = errno;
    // The destructor does not run when a constructor throws, so the file is removed here.
    if (error != 0) unlink(written_.c_str());
  }
  if (error != 0) {
    throw ServicePidFileError("Cannot write the process id file " + path_ + ": " + std::strerror(error), error);
  }
}

void ServicePidFile::Publish() {
  // The rename swaps the file in one step: a reader finds the old one or the whole new one, never
  // half a number.
  if (rename(written_.c_str(), path_.c_str()) != 0) {
    // Kept at once, as building the message may change errno. published_ stays false, so the
    // destructor removes the unpublished file.
    const int error = errno;
    throw ServicePidFileError("Cannot write the process id file " + path_ + ": " + std::strerror(error), error);
  }
  published_ = true;
}

ServicePidFile::~ServicePidFile() {
  if (!published_) {
    unlink(written_.c_str());
    return;
  }
  // Leave a file that a newer instance has written alone.
  std::ifstream in(path_);
  long pid = 0;
  // A file that is gone or holds no number fails the read, and nothing is removed.
  if (in >> pid && pid == static_cast<long>(getpid())) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
}
