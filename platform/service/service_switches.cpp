/*
 * Sorts the arguments into a command, a silent flag and the rest in one pass; an unknown argument
 * is kept, not refused.
 */
#include "platform/service/service_switches.h"

#include <strings.h>

ServiceSwitches ParseServiceSwitches(int argc, const char* const argv[]) {
  ServiceSwitches switches;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    const bool is_switch = arg[0] == '/' || arg[0] == '-';
    // For an empty argument this points past its terminator, so name may be read only once
    // is_switch is true.
    const char* name = arg + 1;
    if (is_switch && strcasecmp(name, "install") == 0) {
      // The last command wins: "/install /uninstall" gives Uninstall.
      switches.command = ServiceCommand::Install;
    } else if (is_switch && strcasecmp(name, "uninstall") == 0) {
      switches.command = ServiceCommand::Uninstall;
    } else if (is_switch && strcasecmp(name, "silent") == 0) {
      switches.silent = true;
    } else {
      switches.others.emplace_back(arg);
    }
  }
  return switches;
}
