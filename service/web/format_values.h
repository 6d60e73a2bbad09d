#pragma once
// Small page-data writers: the installation's display formats, the web
// settings, the defaults of a new entry, the logged-in user's id, the root
// project's id and the permission values that decide which controls a page
// offers. Each returns JavaScript declarations for one template value.
#include <string>

struct Spending;
struct TRequestData;

// "config": dateformatw, dateformatc, decsep, cursym.
std::string WriteFormatConfigJs(const TRequestData& data);
// "settings": the formats and the e-mail settings of the settings page; the
// e-mail password only as the flag EmailPwdSet.
std::string WriteSettingsJs(const TRequestData& data);
// "defs": defprj + suffix and defcats + suffix from the last used values.
std::string WriteSpendingDefaultsJs(const Spending& lastUsed, const std::string& suffix);
// "curuser": the id of the connection's current user.
std::string WriteActiveUserJs(const TRequestData& data);
// "sysinfo": the root project's id and three session flags.
std::string WriteSystemInfoJs(const TRequestData& data);
// "userlist_pm" / "grouplist_pm": "var pm_add = 0;var pm_mgmt = 1;".
std::string WriteUserGroupPermissionsJs(const TRequestData& data);
// "pm_fields": right 0x20 of system part 3, tested now.
std::string WriteFieldsPermissionJs(const TRequestData& data);
