// The installation's settings: the page "settings" and the action
// "edit_settings".
#include "common/numbers.h"
#include "common/salted_encryption.h"
#include "common/text.h"
#include "platform/http/http_values.h"
#include "platform/http/url_coding.h"
#include "service/db/connection.h"
#include "service/db/setting_names.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

void SettingsPage(WebRequest& request) {
  WebPage page = request.OpenPage("settings.htm");
  page.Set("settings", WriteSettingsJs(request.db));
  request.WritePage(page);
}

// An integer setting, written back in decimal.
std::string IntText(WebRequest& request, const std::string& name) { return std::to_string(request.Int(name)); }

int EditSettingsAction(WebRequest& request) {
  std::map<std::string, std::string> settings;
  settings[Setting::NumberFmt.Text()] = IntText(request, "nf");
  settings[Setting::CurSym.Text()] = request.Text("cf");
  settings[Setting::DateFmt.Text()] = IntText(request, "df");
  settings[Setting::DateDow.Text()] = IntText(request, "datedow");
  const std::string costf = NormalizeNumber(URL_Decode(request.Raw("costf")));
  request.Consume("costf");
  settings[Setting::TimeCostF.Text()] = costf;

  // Present (also empty) replaces, absent keeps: the page leaves the
  // password field out unless a new one was typed.
  static const SettingName kEmailSettings[] = {
      Setting::SenderEmail,      Setting::EmailServerIP,   Setting::EmailPort,     Setting::EmailEncryption,
      Setting::EmailAuth,        Setting::EmailUsr,        Setting::EmailPwd,      Setting::EmailReminder,
      Setting::EmailRemindDelay, Setting::EmailRemindSubj, Setting::EmailRemindText, Setting::EmailSendTime,
      Setting::ExternalIP};
  for (const SettingName name : kEmailSettings) {
    // The form's fields carry the names of the settings they edit.
    const std::string field = name.Text();
    if (HasParam(request.Params(), field)) {
      const std::string value = request.Text(field);
      settings[field] = name == Setting::EmailPwd ? SaltAndEncrypt(value) : value;
    }
    request.Consume(field);
  }

  const int result = request.db.SaveConfigs(settings);
  if (result == 0) request.Message(WEBMSG_INFO, Html::Literal("Changes have been saved."));
  // Also after a refusal: the worker looks at its e-mail work with what is stored now.
  if (request.Env().wakeEmailWork) request.Env().wakeEmailWork();
  return result;
}

}  // namespace

void AddSettingsArea(WebTables& tables) {
  tables.AddPage("settings", SettingsPage,
                 Needs::AnyUser("shows the stored settings (never the mail password); saving them is checked"));
  tables.AddAction("edit_settings", EditSettingsAction, Needs::DatabaseChecks("the Change right on the system"));
}
