/*
 * Stops the service if it runs, writes the installer to a file and launches the updater on it.
 * outcome.installerPath and stoppedByUs record what has been done so far, and giveUp, the way out
 * for each failure and cancel, undoes just that. A successful launch leaves the file in place for
 * the updater and does not restart the service.
 */
#include "panel/logic/update_handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "panel/logic/panel_values.h"

namespace {

// path is set as soon as the folder exists, so the caller can still remove it after a later
// failure. An empty path means that no folder was made.
bool WriteInstaller(const std::string& installer, const std::string& workRoot, std::string& path) {
  std::string folder = workRoot + "/plandoru-update-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return false;  // mode 0700
  path = folder + "/installer";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return false;
  bool ok = true;
  // write may take only part of the data: of 10000 bytes with 4096 written, the next call offers
  // the remaining 5904.
  for (size_t done = 0; ok && done < installer.size();) {
    const ssize_t n = write(fd, installer.data() + done, installer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // fsync and close stand before ok in their expressions, so both run even after a failed write.
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

void RemoveInstallerFolder(const std::string& installerPath) {
  if (installerPath.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(installerPath).parent_path(), ec);
}

}  // namespace

HandoverOutcome HandOverUpdate(const std::string& installer, UpdateHandover& handover) {
  HandoverOutcome outcome;
  bool stoppedByUs = false;
  auto giveUp = [&](HandoverResult result, const std::string& message) {
    RemoveInstallerFolder(outcome.installerPath);
    outcome.installerPath.clear();
    if (stoppedByUs) {
      WriteStoppedForUpdateMark(handover.iniPath, false);
      handover.service->Start();
    }
    outcome.result = result;
    outcome.message = message;
    return outcome;
  };

  if (handover.serviceState == kStateRunning) {
    int newState = kStateUnknown;
    if (!handover.service->Stop(newState)) {
      return giveUp(HandoverResult::Failed, "Service stop command failed");
    }
    // Set before the wait, so that a timeout or a cancel during it starts the service again.
    stoppedByUs = true;
    bool stopped = false;
    // 30 tries with 300 ms each wait about 9 seconds in all; progress runs from 3 after the first
    // to 100 after the last.
    for (int i = 0; i < kStopWaitTries && !stopped; ++i) {
      const ServiceQuery query = handover.service->Query();
      stopped = query.queryError == kQueryOk && query.state == kStateStopped;
      if (stopped) break;
      handover.wait(kStopWaitStep);
      handover.progress((i * 100 + 100) / kStopWaitTries);
      if (handover.cancelled()) return giveUp(HandoverResult::Cancelled, "");
    }
    if (!stopped) {
      // Installing over a running service would replace files it uses.
      return giveUp(HandoverResult::Failed,
                    "The service did not stop. The update has not been installed.");
    }
    WriteStoppedForUpdateMark(handover.iniPath, true);
  }

  if (!WriteInstaller(installer, handover.workRoot, outcome.installerPath)) {
    return giveUp(HandoverResult::Failed, "The update could not be written to " + handover.workRoot + ".");
  }
  const std::vector<std::string> argv = {handover.programDir + "updater", std::to_string(getpid()),
                                         outcome.installerPath, handover.programPath};
  if (!handover.launch(argv)) return giveUp(HandoverResult::Failed, "Updater failed to launch.");
  outcome.result = HandoverResult::Launched;
  return outcome;
}
