/*
 * Keeps one flag in the data folder's INI file; the folder must end with "/", since the file name
 * is appended directly.
 */
#include "panel/logic/default_accounts.h"

#include "common/ini_file.h"
#include "common/numbers.h"

namespace {
std::string UiIni(const std::string& dataDir) { return dataDir + "ui.ini"; }
}  // namespace

bool DefaultAccountsNoticeDue(const std::string& dataDir) {
  // Any number but 0 counts as due.
  return StrToInt64Def(IniReadString("Messages", "DefaultAccount", "", UiIni(dataDir)), 1) != 0;
}

bool SetDefaultAccountsNoticeDue(const std::string& dataDir, bool due) {
  return IniWriteString8("Messages", "DefaultAccount", due ? "1" : "0", UiIni(dataDir));
}
