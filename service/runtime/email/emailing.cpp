#include "emailing.h"

#include <cmath>
#include <set>

#include "common/clock.h"
#include "common/log_support.h"
#include "common/numbers.h"
#include "common/quillbook_config.h"
#include "common/salted_encryption.h"
#include "common/text.h"
#include "service/db/configured_formats.h"
#include "service/db/connection.h"
#include "service/db/result_codes.h"
#include "service/db/setting_names.h"
#include "service/runtime/email/smtp_client.h"
#include "service/runtime/email/smtp_message.h"

namespace {

constexpr TDateTime kQueueRest = 15.0 / (24 * 60);  // after a failed send
constexpr TDateTime kAfterSendTime = 2.0 / 86400;   // the check runs 2 s after the send time

}  // namespace

TEmailing::TEmailing(QuillbookDbConnection* connection, LogCallback logCallback)
    : connection(connection), logCallback(std::move(logCallback)) {}

TEmailing::~TEmailing() = default;

void TEmailing::Log(int level, const std::string& text) const {
  if (logCallback) logCallback(level, text);
}

std::string TEmailing::SettingOf(const QuillbookDbConnection& c, SettingName key) { return ConfigValue(&c, key); }

bool TEmailing::Sendable(const EmailObj& e) const {
  // A run stops at the first failed send, so one address that can never be
  // sent would hold back every e-mail queued after it.
  if (ParseMailAddress(e.addressees)) return true;
  Log(LOG_ERROR, "Email not queued, its address cannot be sent to: " + e.addressees);
  return false;
}

int TEmailing::QueueEmail(EmailObj e) {
  Log(LOG_TRACE, "Adding email to queue.\r\nSubject: " + e.subject + " To: " + e.addressees);
  if (!Sendable(e)) return ResultCode::OtherError;
  int result = connection->InsertQueuedEmail(e);
  // Only a stored e-mail waits to be sent.
  if (result == 0) EmailSys.pending = true;
  return result;
}

TDateTime TEmailing::NextReminderTime(TDateTime moment) const {
  TDateTime day = std::trunc(moment);
  TDateTime fraction = moment - day;
  // Day numbers carry the time of day only to about a microsecond: a moment
  // within half a millisecond of the send time counts as the send time itself.
  constexpr TDateTime kSameMoment = 0.0005 / 86400;
  TDateTime result = fraction > sendTime + kSameMoment ? day + 1 + sendTime : day + sendTime;
  return result + kAfterSendTime;
}

int TEmailing::ServiceQueue() {
  if (!EmailSys.pending && !firstRun) return 0;
  if (EmailSys.lastSendFailed && !EmailSys.sendNow) {
    if (AppNow() - EmailSys.failureTime < kQueueRest) return 0;
  }
  firstRun = false;
  Log(LOG_TRACE, "Email queue service");

  // Cleared before the queue is read: an e-mail queued meanwhile by a request
  // sets it again and is not forgotten when this run ends.
  bool wasPending = EmailSys.pending.exchange(false);
  EmailList list;
  int result = connection->TryListEmailQueue(list);
  if (result != 0) {
    if (wasPending) EmailSys.pending = true;
    return result;
  }
  std::set<std::int64_t> sent;
  for (const EmailObj& e : list.items) {
    if (SendOne(e)) {
      sent.insert(e.id);
      EmailSys.lastSendFailed = false;
    } else {
      EmailSys.failureTime = AppNow();
      EmailSys.lastSendFailed = true;
      break;
    }
  }
  EmailSys.sendNow = false;
  if (!sent.empty()) result = connection->DeleteQueuedEmails(sent);
  if (sent.size() != list.items.size()) EmailSys.pending = true;
  return result;
}

bool TEmailing::SendOne(EmailObj e) {
  if (EndsWith(e.addressees, "@example.com>")) {
    Log(LOG_WARNING, "Email is addressed to example host. Skipping.");
    return true;
  }
  if (!smtp) smtp = std::make_unique<TSMTP>();
  Log(LOG_INFO, "Sending email to " + e.addressees + ", subject: " + e.subject);
  Log(LOG_TRACE, "Email content: " + e.content);
  int mode = config ? config->NoEmail : 0;
  if (mode == 0) return SendSmtp(e);
  if (mode == 2) {
    Log(LOG_ERROR, "Simulate email send failure");
    return false;
  }
  Log(LOG_TRACE, "Simulate email send success");
  return true;
}

bool TEmailing::SendSmtp(EmailObj e) {
  try {
    // Settings saved on the web page since the last send apply now.
    int loaded = connection->RunTry([this] {
      connection->ClearCaches();
      connection->LoadConfigs();
    });
    if (loaded != 0) return false;
    const QuillbookDbConnection& c = *connection;
    std::int64_t port = StrToInt64Def(SettingOf(c, Setting::EmailPort), 0);
    TSmtpAuth auth;
    TSmtpEncryption enc;
    if (port == 0 || !SmtpAuthFromName(SettingOf(c, Setting::EmailAuth), auth) ||
        !SmtpEncryptionFromName(SettingOf(c, Setting::EmailEncryption), enc))
      return false;
    if (!smtp) smtp = std::make_unique<TSMTP>();
    smtp->ServerName = SettingOf(c, Setting::EmailServerIP);
    smtp->FromAddr = SettingOf(c, Setting::SenderEmail);
    smtp->PortNumber = port < 0 || port > 65535 ? 0 : static_cast<int>(port);
    smtp->AuthMethod = auth;
    smtp->UserName = SettingOf(c, Setting::EmailUsr);
    smtp->Password = DecryptAndUnsalt(SettingOf(c, Setting::EmailPwd));
    smtp->Encryption = enc;
    smtp->CaFile = SettingOf(c, Setting::EmailCaFile);
    smtp->Cancel = cancel;
    smtp->ToAddr = e.addressees;
    smtp->Subject = e.subject;
    smtp->BodyText = e.content;
    TSmtpResult r = smtp->Send();
    smtp->Password.clear();
    if (r.sent) return true;
    // A refusal, temporary or permanent, keeps the e-mail queued.
    if (r.connectError)
      Log(LOG_ERROR, "Connect error: " + r.errDesc);
    else
      Log(LOG_ERROR, "Send error: " + r.errDesc + " Response: " + r.serverResponse);
    return false;
  } catch (const std::exception& ex) {
    LogException(ex, logCallback);
    return false;
  }
}
