/*
 * Checks how command line arguments become a ServiceCommand, a silent flag and a list of the rest,
 * with one table row per command line. Switches match in any letter case and order after a single
 * slash or dash.
 */
#include "platform/service/service_switches.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ParseServiceSwitches, Table) {
  struct Case {
    std::vector<const char*> args;
    ServiceCommand command;
    bool silent;
    // Arguments not taken as switches: "/" and "-" alone give 2, and the command stays Run.
    size_t others;
  };
  const Case cases[] = {
      {{}, ServiceCommand::Run, false, 0},
      {{"/install"}, ServiceCommand::Install, false, 0},
      {{"-INSTALL"}, ServiceCommand::Install, false, 0},
      {{"/Uninstall", "/SILENT"}, ServiceCommand::Uninstall, true, 0},
      {{"-silent", "-uninstall"}, ServiceCommand::Uninstall, true, 0},
      {{"install"}, ServiceCommand::Run, false, 1},     // no switch character
      {{"--install"}, ServiceCommand::Run, false, 1},   // not the switch
      {{"/installx"}, ServiceCommand::Run, false, 1},
      {{"/", "-"}, ServiceCommand::Run, false, 2},
  };
  for (const Case& c : cases) {
    // The program name goes first, as in main, and isn't counted among the others.
    std::vector<const char*> argv{"PlandoruService"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ServiceSwitches s = ParseServiceSwitches(static_cast<int>(argv.size()), argv.data());
    const char* first = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(s.command, c.command) << first;
    EXPECT_EQ(s.silent, c.silent) << first;
    EXPECT_EQ(s.others.size(), c.others) << first;
  }
}

}  // namespace
