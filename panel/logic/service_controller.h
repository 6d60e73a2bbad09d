#pragma once
// How the control panel sees and steers the service. One interface: the
// system's service control (systemd where it runs, the pid file otherwise)
// for the program, a fake for the tests.
#include <memory>
#include <string>

#include "panel/logic/service_status.h"

class PanelServiceController {
 public:
  virtual ~PanelServiceController() = default;
  // The current state; never throws.
  virtual ServiceQuery Query() = 0;
  // Asks the service to start or to stop and returns at once; false when the
  // request could not be given. newState is the state right after the stop
  // request (stop pending).
  virtual bool Start() = 0;
  virtual bool Stop(int& newState) = 0;
  // A start or stop that was accepted but failed later: 0 none, else the
  // command (kCommandStart, kCommandStop); reported once.
  virtual int TakeLateFailure() { return 0; }
  // Runs the service program with "/install" or "/uninstall" without
  // waiting for it; false when it could not be run.
  virtual bool RunServiceProgram(const std::string& switchText) = 0;
  // A readable account of the service for the services overview.
  virtual std::string Overview() = 0;
};

inline constexpr int kCommandStart = 1;
inline constexpr int kCommandStop = 2;

// The controller of the service program in programDir (ends with "/"): the
// program programDir + "PlandoruService", its registration and pid file in
// the data folder beside it.
std::unique_ptr<PanelServiceController> MakeSystemServiceController(const std::string& programDir);

struct ServiceSetup;
// The same on a given set-up (the tests point it at their own folders).
std::unique_ptr<PanelServiceController> MakeSystemServiceController(const ServiceSetup& setup);
