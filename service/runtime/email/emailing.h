#pragma once
// TEmailing: the e-mail queue service, the weekly time sheet reminders and
// the SMTP send. The background worker owns one on its internal connection
// and calls, every cycle:
//   when AppNow() > its next reminder time: CheckReminders(), then
//       next reminder time = NextReminderTime(AppNow());
//   ServiceQueue().
// Request threads make a short-lived one to queue an e-mail (QueueEmail).
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/dates.h"
#include "common/log_callback.h"
#include "service/db/email_obj.h"
#include "service/db/setting_names.h"
#include "service/runtime/email/email_sys.h"

// The Monday of the Monday-to-Sunday week that holds the day of the moment
// (a Sunday belongs to the week that began six days before it).
TDateTime ReminderWeek(TDateTime moment);

class QuillbookConfig;
class QuillbookDbConnection;
class TSMTP;

class TEmailing {
 public:
  TEmailing(QuillbookDbConnection* connection, LogCallback logCallback);
  ~TEmailing();
  TEmailing(const TEmailing&) = delete;
  TEmailing& operator=(const TEmailing&) = delete;

  // Queues one e-mail (addressees, subject, content, date; the id is not
  // read). Returns the insert's result code, or OtherError (logged as an
  // error, nothing stored) when the addressees do not parse as an address;
  // only a stored e-mail raises the pending flag.
  int QueueEmail(EmailObj e);
  // 2 seconds after the daily reminder time: today when that is still ahead
  // (or now), else tomorrow.
  TDateTime NextReminderTime(TDateTime moment) const;
  // Sends the queue in order, stops at the first failed send, deletes what
  // was sent; rests 15 minutes after a failure unless send-now is set.
  int ServiceQueue();
  // The weekly reminder check (reminders.cpp).
  void CheckReminders();
  // True when the e-mail counts as sent (and may leave the queue).
  bool SendOne(EmailObj e);
  // The real send over SMTP with the settings of the configs table.
  bool SendSmtp(EmailObj e);

  QuillbookConfig* config = nullptr;  // not owned; set by the owner
  TDateTime sendTime = 0;             // daily reminder time (fraction of a day)
  // The owner's stop flag: a send in progress gives up once it is set.
  const std::atomic<bool>* cancel = nullptr;

 private:
  void Log(int level, const std::string& text) const;
  // True when the addressees parse as an address; otherwise logs an error.
  bool Sendable(const EmailObj& e) const;
  // The setting of the connection's configs table ("" when missing).
  static std::string SettingOf(const QuillbookDbConnection& c, SettingName key);

  QuillbookDbConnection* connection;
  LogCallback logCallback;
  bool firstRun = true;
  std::unique_ptr<TSMTP> smtp;
};
