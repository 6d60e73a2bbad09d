#pragma once
// Small page-data writers: the installation's display formats, the web
// settings, the defaults of a new entry, the logged-in user's id, the root
// project's id and the permission values that decide which controls a page
// offers. Each returns JavaScript declarations for one template value.
#include <string>
#include <string_view>

#include "platform/http/js_writer.h"

struct Spending;
struct TRequestData;

// "config": dateformatw, dateformatc, decsep, cursym.
Js WriteFormatConfigJs(const TRequestData& data);
// "settings": the formats and the e-mail settings of the settings page; the
// e-mail password only as the flag EmailPwdSet.
Js WriteSettingsJs(const TRequestData& data);
// "defs": defprj + suffix and defcats + suffix from the last used values.
Js WriteSpendingDefaultsJs(const Spending& lastUsed, std::string_view suffix);
// "curuser": the id of the connection's current user.
Js WriteActiveUserJs(const TRequestData& data);
// "sysinfo": the root project's id and three session flags.
Js WriteSystemInfoJs(const TRequestData& data);
// "userlist_pm" / "grouplist_pm": "var pm_add = 0;var pm_mgmt = 1;".
Js WriteUserGroupPermissionsJs(const TRequestData& data);
// "pm_fields": right 0x20 of system part 3, tested now.
Js WriteFieldsPermissionJs(const TRequestData& data);
