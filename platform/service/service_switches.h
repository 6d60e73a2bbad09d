#pragma once
// The command-line switches of the service program: "/install",
// "/uninstall" and "/silent", each also written with "-", in any case.
#include <string>
#include <vector>

enum class ServiceCommand { Run, Install, Uninstall };

struct ServiceSwitches {
  ServiceCommand command = ServiceCommand::Run;
  bool silent = false;  // no confirmation message
  // Arguments that are none of the switches, in order (ignored by the service).
  std::vector<std::string> others;
};

ServiceSwitches ParseServiceSwitches(int argc, const char* const argv[]);
