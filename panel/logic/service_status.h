#pragma once
// What the main window shows about the service: the state text, the state
// picture and which commands are possible, from the last status query and
// the start report "startlog.txt" of the service.
#include <string>

// The service states as the service control reports them.
enum ServiceStateCode : int {
  kStateUnknown = 0,  // before the first successful query
  kStateStopped = 1,
  kStateStartPending = 2,
  kStateStopPending = 3,
  kStateRunning = 4,
  kStateContinuePending = 5,
  kStatePausePending = 6,
  kStatePaused = 7,
};

// The outcome of a status query.
enum QueryErrorCode : int {
  kQueryOk = 0,
  kQueryNoAccess = 1,
  kQueryNotInstalled = 2,
  kQueryFailed = 3,
};

struct ServiceQuery {
  int queryError = kQueryOk;
  int state = kStateUnknown;  // meaningful only when queryError is kQueryOk
};

struct StatusView {
  std::string text;
  bool active = false;
  bool failedStart = false;  // text is the reason the last start failed
  bool startEnabled = false;
  bool stopEnabled = false;
  bool installEnabled = false;
  bool uninstallEnabled = false;
};

// The last start result of the service from dataDir + "startlog.txt"
// (section "StartUp"): "OK" as a number (0 false, any other number true; a
// missing file or a text that is no number reads as true) and "ErrorMsg".
struct StartReport {
  bool ok = true;
  std::string errorMsg;
};
StartReport ReadStartReport(const std::string& dataDir);

// Which "startlog.txt" the data folder holds: the service replaces the file
// at the end of every start, so a stamp that differs from one taken before a
// start command means that start has reported.
struct StartLogStamp {
  bool exists = false;
  unsigned long long device = 0, inode = 0;
  long long size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
  bool operator==(const StartLogStamp&) const = default;
};
StartLogStamp StampStartLog(const std::string& dataDir);

// The view for a query result. The start report is read while the service
// counts as active, and when startReported: after a start command, once the
// start has written its report, whether or not the service still runs (a
// start that fails ends the process at once).
StatusView ComputeStatusView(int queryError, int serviceState, const std::string& dataDir,
                             bool startReported = false);
