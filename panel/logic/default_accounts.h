#pragma once
// Whether the default accounts notice is due, kept per data folder in
// "ui.ini" (8-bit INI, section "Messages", key "DefaultAccount", "1" or "0";
// missing or not a number reads as due).
#include <string>

bool DefaultAccountsNoticeDue(const std::string& dataDir);
// False when "ui.ini" could not be written (the notice is then due again).
bool SetDefaultAccountsNoticeDue(const std::string& dataDir, bool due);

// The accounts of a new database, shown by the notice.
inline constexpr const char* kDefaultAdminLogin = "admin";
inline constexpr const char* kDefaultAdminPassword = "qurbexo";
inline constexpr const char* kDefaultUserLogin = "user1";
inline constexpr const char* kDefaultUserPassword = "lodvyk";
