#pragma once
// Small page-data writers: the installation's display formats, the web
// settings, the defaults of a new entry, the logged-in user's id, the root
// project's id and the permission values that decide which controls a page
// offers. Each returns JavaScript declarations for one template value.
#include <string>
#include <string_view>

#include "platform/http/js_writer.h"
#include "service/db/configured_formats.h"

class QuillbookDbConnection;
struct SessionPermissions;
struct Spending;
struct User;

// "config": dateformatw, dateformatc (with the weekday when "DateDow" is 1),
// decsep, cursym.
Js WriteFormatConfigJs(QuillbookDbConnection& db, const DisplayFormats& formats);
// "settings": the formats and the e-mail settings of the settings page; the
// e-mail password only as the flag EmailPwdSet.
Js WriteSettingsJs(QuillbookDbConnection& db);
// "defs": defprj + suffix and defcats + suffix from the last used values.
Js WriteSpendingDefaultsJs(const Spending& lastUsed, std::string_view suffix);
// "curuser": the id of the logged-in user.
Js WriteActiveUserJs(const User& user);
// "sysinfo": the root project's id (-1 without one) and three session flags.
Js WriteSystemInfoJs(const QuillbookDbConnection& db, const SessionPermissions& held);
// "userlist_pm" / "grouplist_pm": "var pm_add = 0;var pm_mgmt = 1;".
Js WriteUserGroupPermissionsJs(const SessionPermissions& held);
// "pm_fields": right 0x20 of system part 3, tested now.
Js WriteFieldsPermissionJs(QuillbookDbConnection& db);
