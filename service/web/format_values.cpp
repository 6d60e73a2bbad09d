/*
 * Turns stored settings, session permissions and entry defaults into script text that page
 * templates insert. Each writer builds its own JsWriter, puts the fixed script text in with Code
 * and wraps the changing values in JsExpr, so that numbers, flags and texts each get their own
 * script form. The writers share no state and can be called in any order. Settings are read from
 * the connection, while most permission flags come from the session's stored set.
 */
#include "service/web/format_values.h"

#include "common/numbers.h"
#include "common/salted_encryption.h"
#include "common/text.h"
#include "service/db/connection.h"
#include "service/db/id_list.h"
#include "service/db/project.h"
#include "service/db/right_bits.h"
#include "service/db/setting_names.h"
#include "service/db/spending.h"
#include "service/web/page_template.h"
#include "service/web/session_permissions.h"

namespace {

std::string Config(QuillbookDbConnection& db, SettingName name) { return ConfigValue(&db, name); }

// Stored numbers go into scripts as the integers they read as: a stored
// text that is not a number must not become script code.
JsExpr ConfigIntValue(QuillbookDbConnection& db, SettingName name) {
  return JsExpr::Int(ConfigInt(&db, name));
}

}  // namespace

Js WriteFormatConfigJs(QuillbookDbConnection& db, const DisplayFormats& formats) {
  std::string scriptFormat = DateFormatToStrftime(formats.dateFormat);
  // Only the script's format gets the weekday: "%d.%m.%Y" would become "%a %d.%m.%Y", while
  // dateformatw keeps the configured notation.
  if (ConfigInt(&db, Setting::DateDow) == 1) scriptFormat = "%a " + scriptFormat;
  JsWriter js;
  js.Code("var dateformatw = ").Value(JsExpr::SingleQuoted(formats.dateFormat)).Code(";\r\n");
  js.Code("var dateformatc = ").Value(JsExpr::SingleQuoted(scriptFormat)).Code(";\r\n");
  js.Code("var decsep = ").Value(JsExpr::SingleQuoted(formats.DecimalText())).Code(";\r\n");
  js.Code("var cursym = ").Value(JsExpr::SingleQuoted(formats.currencySymbol)).Code(";\r\n");
  return js.Done();
}

Js WriteSettingsJs(QuillbookDbConnection& db) {
  JsWriter js;
  js.Code("var numberformat_ix = ").Value(ConfigIntValue(db, Setting::NumberFmt)).Code(";");
  js.Code("var currency_symbol = ").Value(JsExpr::SingleQuoted(Config(db, Setting::CurSym))).Code(";");
  js.Code("var dateformat_ix = ").Value(ConfigIntValue(db, Setting::DateFmt)).Code(";");
  js.Code("var datedow = ").Value(ConfigIntValue(db, Setting::DateDow)).Code(";");
  js.Code("var costf = ").Value(JsExpr::SingleQuoted(Config(db, Setting::TimeCostF))).Code(";");
  // The assignments in the loop below need this object to exist first.
  js.Code("var cfg = {};\r\n");
  // A key added here sends its stored value to the browser in full. EmailPwd is therefore handled
  // apart, as a flag.
  static const SettingName kKeys[] = {Setting::SenderEmail,      Setting::EmailServerIP,   Setting::EmailPort,       Setting::EmailEncryption,
                                      Setting::EmailAuth,        Setting::EmailUsr,        Setting::EmailReminder,   Setting::EmailRemindDelay,
                                      Setting::EmailRemindSubj,  Setting::EmailRemindText, Setting::EmailSendTime,   Setting::ExternalIP};
  for (const SettingName key : kKeys) {
    // Values go out as strings, numeric ones such as the port included.
    js.Code("cfg[").Value(JsExpr::SingleQuoted(key.View())).Code("] = ").Value(JsExpr::Str(Config(db, key))).Code(";\r\n");
  }
  bool passwordSet = false;
  try {
    // Tested after decrypting, so a stored value that decrypts to nothing counts as no password.
    passwordSet = !DecryptAndUnsalt(Config(db, Setting::EmailPwd)).empty();
  } catch (const std::exception&) {
    // A stored value that does not decrypt is still a stored password.
    passwordSet = !Config(db, Setting::EmailPwd).empty();
  }
  js.Code("var EmailPwdSet = ").Value(JsExpr::Bool(passwordSet)).Code(";\r\n");
  return js.Done();
}

// The suffix becomes part of both names: "2" gives defprj2 and defcats2. Without customs the
// second is an empty array.
Js WriteSpendingDefaultsJs(const Spending& lastUsed, std::string_view suffix) {
  std::vector<JsExpr> ids;
  for (const auto& custom : lastUsed.customs) ids.push_back(JsExpr::Int(custom.id));
  return JsWriter()
      .Var("defprj" + std::string(suffix), JsExpr::Int(lastUsed.projectId))
      .Var("defcats" + std::string(suffix), JsExpr::Array(ids))
      .Done();
}

Js WriteActiveUserJs(const User& user) { return JsWriter().Var("activeuserid", JsExpr::Int(user.id)).Done(); }

Js WriteSystemInfoJs(const QuillbookDbConnection& db, const SessionPermissions& held) {
  const Project* root = db.rootProject;
  JsWriter js;
  // Nothing here loads the root project; with a null pointer, -1 keeps the declaration valid
  // script.
  js.Code("var projectrootid=").Value(JsExpr::Int(root != nullptr ? root->id : -1)).Code(";\r\n");
  js.Code("var pm_system_mgmt=").Value(JsExpr::Bool(held.systemMgmt)).Code(";\r\n");
  js.Code("var pm_fields_write=").Value(JsExpr::Bool(held.fieldsWrite)).Code(";\r\n");
  js.Code("var pm_root_manage=").Value(JsExpr::Bool(held.rootManage)).Code(";\r\n");
  return js.Done();
}

Js WriteUserGroupPermissionsJs(const SessionPermissions& held) {
  JsWriter js;
  js.Code("var pm_add = ").Value(JsExpr::Bool(held.usrgrpAdd)).Code(";");
  js.Code("var pm_mgmt = ").Value(JsExpr::Bool(held.usrgrpMgmt)).Code(";");
  return js.Done();
}

// Asks the connection instead of the session's flags. It declares pm_mgmt, as
// WriteUserGroupPermissionsJs does, so in one script scope the later declaration would win.
Js WriteFieldsPermissionJs(QuillbookDbConnection& db) {
  JsWriter js;
  js.Code("var pm_mgmt = ")
      .Value(JsExpr::Bool(db.HasSystemRight(SystemPart::Fields, Right::Manage)))
      .Code(";");
  return js.Done();
}
