#pragma once
// The settings of the configs table: every name once, and the defaults that
// a database receives for missing names when it is opened (the regional
// ones, number and date format and currency, come from the system's locale).
#include <string_view>

namespace Setting {
inline constexpr char Version[] = "Version";            // schema version
inline constexpr char InitDone[] = "InitDone";          // the first-time set-up is over
inline constexpr char NumberFmt[] = "NumberFmt";        // 0: "." decimal point, else ","
inline constexpr char CurSym[] = "CurSym";              // currency symbol
inline constexpr char DateFmt[] = "DateFmt";            // index into the nine date formats
inline constexpr char DateDow[] = "DateDow";            // 1: dates shown with their weekday
inline constexpr char TimeCostF[] = "TimeCostF";        // cost of one hour of time
inline constexpr char SenderEmail[] = "SenderEmail";
inline constexpr char EmailServerIP[] = "EmailServerIP";
inline constexpr char EmailPort[] = "EmailPort";
inline constexpr char EmailEncryption[] = "EmailEncryption";
inline constexpr char EmailAuth[] = "EmailAuth";
inline constexpr char EmailUsr[] = "EmailUsr";
inline constexpr char EmailPwd[] = "EmailPwd";          // salted and encrypted
inline constexpr char EmailReminder[] = "EmailReminder";
inline constexpr char EmailRemindDelay[] = "EmailRemindDelay";
inline constexpr char EmailRemindSubj[] = "EmailRemindSubj";
inline constexpr char EmailRemindText[] = "EmailRemindText";
inline constexpr char EmailSendTime[] = "EmailSendTime";  // minutes after midnight
inline constexpr char ExternalIP[] = "ExternalIP";        // host name for links in e-mails
inline constexpr char EmailCaFile[] = "EmailCaFile";      // CA file for the SMTP server (empty: system store)
}  // namespace Setting

struct SettingDefault {
  std::string_view name;
  std::string_view value;
};

// The fixed defaults, in the order they are written.
inline constexpr SettingDefault kFixedSettingDefaults[] = {
    {Setting::TimeCostF, "20"},
    {Setting::DateDow, "1"},
    {Setting::EmailPort, "587"},
    {Setting::EmailSendTime, "570"},
    {Setting::EmailRemindDelay, "8"},
    {Setting::EmailRemindSubj, "Reminder to fill in the timesheet of %DATE%"},
    {Setting::EmailRemindText,
     "Dear %NAME%,\r\n\r\nPlease remember to fill in the timesheet of %DATE%.\r\nClick the link below to start.\r\n\r\n"
     "%LINK%\r\n"},
};
