#include "service/web/format_values.h"

#include "common/numbers.h"
#include "common/salted_encryption.h"
#include "common/text.h"
#include "service/db/connection.h"
#include "service/db/id_list.h"
#include "service/db/project.h"
#include "service/db/spending.h"
#include "service/runtime/request_data.h"
#include "service/runtime/web_format.h"
#include "service/web/page_template.h"

namespace {

const char kCrLf[] = "\r\n";

std::string Config(const TRequestData& data, const std::string& name) {
  return ConfigValue(data.dbConnection, name);
}

// Stored numbers go into scripts as the integers they read as: a stored
// text that is not a number must not become script code.
std::string ConfigIntText(const TRequestData& data, const std::string& name) {
  return std::to_string(ConfigInt(data.dbConnection, name));
}

int ConfigIndex(const TRequestData& data, const std::string& name) {
  const int value = ConfigInt(data.dbConnection, name);
  return value < -1000 || value > 1000 ? 0 : value;
}

std::string Flag(bool value) { return std::to_string(BoolToInt(value)); }

}  // namespace

std::string WriteFormatConfigJs(const TRequestData& data) {
  const std::string dateFormat = DateFormatByIndex(ConfigIndex(data, "DateFmt"));
  std::string scriptFormat = DateFormatToStrftime(dateFormat);
  if (ConfigIndex(data, "DateDow") == 1) scriptFormat = "%a " + scriptFormat;
  return "var dateformatw = '" + dateFormat + "';" + kCrLf +                        //
         "var dateformatc = '" + scriptFormat + "';" + kCrLf +                      //
         "var decsep = '" + DecimalSeparatorText(data) + "';" + kCrLf +             //
         "var cursym = '" + JsEscape(CurrencySymbol(data)) + "';" + kCrLf;
}

std::string WriteSettingsJs(const TRequestData& data) {
  std::string js = "var numberformat_ix = " + ConfigIntText(data, "NumberFmt") + ";" +
                   "var currency_symbol = '" + JsEscape(Config(data, "CurSym")) + "';" +
                   "var dateformat_ix = " + ConfigIntText(data, "DateFmt") + ";" +
                   "var datedow = " + ConfigIntText(data, "DateDow") + ";" +
                   "var costf = '" + JsEscape(Config(data, "TimeCostF")) + "';";
  js += std::string("var cfg = {};") + kCrLf;
  static const char* const kKeys[] = {"SenderEmail",      "EmailServerIP",   "EmailPort",       "EmailEncryption",
                                      "EmailAuth",        "EmailUsr",        "EmailReminder",   "EmailRemindDelay",
                                      "EmailRemindSubj",  "EmailRemindText", "EmailSendTime",   "ExternalIP"};
  for (const char* key : kKeys) {
    js += std::string("cfg['") + key + "'] = \"" + JsEscape(Config(data, key)) + "\";" + kCrLf;
  }
  bool passwordSet = false;
  try {
    passwordSet = !DecryptAndUnsalt(Config(data, "EmailPwd")).empty();
  } catch (const std::exception&) {
    // A stored value that does not decrypt is still a stored password.
    passwordSet = !Config(data, "EmailPwd").empty();
  }
  js += "var EmailPwdSet = " + Flag(passwordSet) + ";" + kCrLf;
  return js;
}

std::string WriteSpendingDefaultsJs(const Spending& lastUsed, const std::string& suffix) {
  std::vector<std::int64_t> ids;
  for (const auto& custom : lastUsed.customs) ids.push_back(custom.id);
  return "var defprj" + suffix + " = " + std::to_string(lastUsed.projectId) + ";" + kCrLf +  //
         "var defcats" + suffix + " = [" + JoinIds(ids) + "];" + kCrLf;
}

std::string WriteActiveUserJs(const TRequestData& data) {
  const std::int64_t id = data.dbConnection != nullptr && data.dbConnection->currentUser != nullptr
                              ? data.dbConnection->currentUser->id
                              : data.user.id;
  return "var activeuserid = " + std::to_string(id) + ";" + kCrLf;
}

std::string WriteSystemInfoJs(const TRequestData& data) {
  const Project* root = data.dbConnection != nullptr ? data.dbConnection->rootProject : nullptr;
  return "var projectrootid=" + std::to_string(root != nullptr ? root->id : -1) + ";" + kCrLf +  //
         "var pm_system_mgmt=" + Flag(SessionFlag(data, "pm_system_mgmt")) + ";" + kCrLf +       //
         "var pm_fields_write=" + Flag(SessionFlag(data, "pm_fields_write")) + ";" + kCrLf +     //
         "var pm_root_manage=" + Flag(SessionFlag(data, "pm_root_manage")) + ";" + kCrLf;
}

std::string WriteUserGroupPermissionsJs(const TRequestData& data) {
  return "var pm_add = " + Flag(SessionFlag(data, "pm_usrgrp_add")) + ";" +  //
         "var pm_mgmt = " + Flag(SessionFlag(data, "pm_usrgrp_mgmt")) + ";";
}

std::string WriteFieldsPermissionJs(const TRequestData& data) {
  return "var pm_mgmt = " + Flag(data.dbConnection->HasSystemRight(3, 0x20)) + ";";
}
