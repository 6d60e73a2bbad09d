#pragma once
// Handing a checked installer to the outside program "updater" in the
// program folder: the service is stopped first (and must stop), the
// installer is written into a fresh folder only we can enter, and the
// updater runs with this process's id, the installer and the panel's own
// path. Any failure or a cancel after the stop starts the service again and
// clears the mark, so nothing is left half done by us.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "panel/logic/service_controller.h"

struct UpdateHandover {
  PanelServiceController* service = nullptr;
  int serviceState = kStateUnknown;  // as last queried
  std::string iniPath;               // config.ini, for the StoppedForUpdate mark
  std::string programDir;            // ends with "/"
  std::string programPath;           // the running panel
  std::string workRoot = "/tmp";     // where the installer's folder is made
  // Waits while the window stays alive.
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<bool()> cancelled = [] { return false; };
  std::function<void(int percent)> progress = [](int) {};
  // Starts a program without waiting; false when it could not be started.
  std::function<bool(const std::vector<std::string>& argv)> launch;
};

enum class HandoverResult { Launched, Cancelled, Failed };

struct HandoverOutcome {
  HandoverResult result = HandoverResult::Failed;
  std::string message;        // for the administrator when it failed
  std::string installerPath;  // where the installer was written
};

HandoverOutcome HandOverUpdate(const std::string& installer, UpdateHandover& handover);

inline constexpr int kStopWaitTries = 30;
inline constexpr std::chrono::milliseconds kStopWaitStep{300};
