// The weekly time sheet reminder check of TEmailing.
#include <cmath>

#include "common/clock.h"
#include "common/log_support.h"
#include "common/numbers.h"
#include "common/quillbook_config.h"
#include "common/text.h"
#include "common/weeks.h"
#include "service/db/configured_formats.h"
#include "service/db/connection.h"
#include "service/db/setting_names.h"
#include "service/runtime/email/emailing.h"
#include "service/runtime/email/smtp_message.h"

namespace {

std::string FillTemplate(const std::string& text, const std::string& name,
                         const std::string& date, const std::string& link) {
  return ReplaceAll(ReplaceAll(ReplaceAll(text, "%NAME%", name), "%DATE%", date), "%LINK%", link);
}

}  // namespace

TDateTime ReminderWeek(TDateTime moment) {
  // Truncated first: DateOf alone would round a moment within half a
  // millisecond of midnight into the next day.
  return WeekMondayDate(std::trunc(moment), WeekStart::Monday);
}

void TEmailing::CheckReminders() {
  Log(LOG_INFO, "Email post service check");
  int loaded = connection->RunTry([this] {
    connection->ClearCaches();
    connection->LoadConfigs();
  });
  if (loaded != 0) return;
  const QuillbookDbConnection& c = *connection;
  if (StrToInt64Def(SettingOf(c, Setting::EmailReminder), 0) == 0) return;

  const std::int64_t delay = StrToInt64Def(SettingOf(c, Setting::EmailRemindDelay), 0);
  const std::string text = SettingOf(c, Setting::EmailRemindText);
  const std::string subject = SettingOf(c, Setting::EmailRemindSubj);
  const std::string host = SettingOf(c, Setting::ExternalIP);
  const bool https = config && config->HTTPS;
  const int webPort = config ? config->WebPort : 80;
  std::string portSuffix;
  if (webPort != (https ? 443 : 80)) portSuffix = ":" + std::to_string(webPort);

  sendTime = StrToInt64Def(SettingOf(c, Setting::EmailSendTime), 0) / (24.0 * 60);
  Log(LOG_TRACE, "Email send time " + TimeOfDayText(sendTime));
  TDateTime x = AppNow() - sendTime;
  Log(LOG_TRACE, "Now minus report time " + DateTimeToLogText(x));
  x -= static_cast<double>(delay);
  Log(LOG_TRACE, "Minus reminder delay " + DateTimeToLogText(x));
  const TDateTime week = ReminderWeek(x);
  Log(LOG_TRACE, "Check week: " + DateTimeToLogText(week));

  UserListData users;
  users.noPaging = true;
  if (connection->TryListUsers(users, true) != 0) return;
  const std::string weekYmd = IsoDateText(week);
  const std::string link = std::string(https ? "https" : "http") + "://" + host + portSuffix +
                           "/?page=spendings_weekly&seldate=" + weekYmd + "&wk=1";
  // The texts show the week in the form the users chose on the settings page.
  const std::string dateText = FormatDateForConnection(connection, week);

  for (const auto& user : users.items) {
    Log(LOG_TRACE, "Checking for user " + user->name);
    if (user->notdel || user->email.empty()) continue;
    SpendingSheet sheet;
    if (connection->TryLoadWeekSheet(user->id, week, sheet) != 0) return;
    if (sheet.id == -1) {
      sheet.date = week;
      sheet.user = user->id;
    }
    if ((sheet.state != 0 && sheet.state != 2) || sheet.email != 0) continue;

    const TDateTime now = AppNow();
    sheet.changed = now;
    sheet.emaildate = now;
    sheet.email = 1;
    EmailObj e;
    e.addressees = MailAddressText(user->name, user->email);
    e.subject = FillTemplate(subject, user->name, dateText, link);
    e.content = FillTemplate(text, user->name, dateText, link);
    e.date = now;
    Log(LOG_TRACE, "Adding email to queue.\r\nSubject: " + e.subject + " To: " + e.addressees);
    if (!Sendable(e)) continue;
    // The mark and the e-mail are stored together or not at all: a sheet is
    // never marked as reminded without its reminder waiting in the queue.
    if (connection->SaveSheetEmailMarkWithEmail(sheet, e) == 0) EmailSys.pending = true;
  }
}
