/*
 * Turns a status query and the service's start log into what the main window shows. The query
 * result first sets the text and the enabled commands; a failed start report may then override the
 * text and the active flag. The stamp lets a caller tell whether the log was replaced between two
 * moments.
 */
#include "panel/logic/service_status.h"

#include <sys/stat.h>

#include "common/ini_file.h"
#include "common/numbers.h"

StartReport ReadStartReport(const std::string& dataDir) {
  const std::string file = dataDir + "startlog.txt";
  StartReport report;
  report.errorMsg = IniReadString("StartUp", "ErrorMsg", "", file);
  // The default of 1 makes a missing entry count as a good start.
  const int64_t ok = StrToInt64Def(IniReadString("StartUp", "OK", "", file), 1);
  report.ok = ok != 0;
  return report;
}

StartLogStamp StampStartLog(const std::string& dataDir) {
  StartLogStamp stamp;
  struct stat st {};
  // Without a file the stamp keeps its defaults, so two stamps of a missing file compare equal.
  if (stat((dataDir + "startlog.txt").c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

StatusView ComputeStatusView(int queryError, int serviceState, const std::string& dataDir, bool startReported) {
  StatusView view;
  switch (queryError) {
    case kQueryOk:
      // Stop and pause pending still serve requests.
      view.active = serviceState == kStateStopPending || serviceState == kStateRunning ||
                    serviceState == kStatePausePending;
      view.text = view.active ? "Plandoru is active" : "Plandoru service is inactive";
      break;
    case kQueryNoAccess:
      view.text = "Access denied to service manager.";
      break;
    case kQueryNotInstalled:
      view.text =
          "Plandoru service seems not installed. To start the service, the service must be installed first.";
      break;
    default:
      view.text = "Cannot query the service.";
      break;
  }
  // In the pending and paused states neither command is enabled.
  if (queryError == kQueryOk) {
    view.stopEnabled = serviceState == kStateRunning;
    view.startEnabled = serviceState == kStateStopped;
  }
  // A query without access offers only installing, and a failed one only uninstalling.
  view.installEnabled = queryError == kQueryNoAccess || queryError == kQueryNotInstalled;
  view.uninstallEnabled = queryError == kQueryOk || queryError == kQueryFailed;
  // A service that is stopped after a start that reported "OK" as 0 shows the reason here. The
  // commands set above stay as they are, so it can be started again.
  if (view.active || (startReported && queryError == kQueryOk)) {
    const StartReport report = ReadStartReport(dataDir);
    if (!report.ok) {
      view.text = report.errorMsg;
      view.active = false;
      view.failedStart = true;
    }
  }
  return view;
}
