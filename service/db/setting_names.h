#pragma once
// The settings of the configs table: every name once, and the defaults that
// a database receives for missing names when it is opened (the regional
// ones, number and date format and currency, come from the system's locale).
#include <string>
#include <string_view>

// The name of one setting. Its constructor is explicit and used only below,
// so that a reader of the settings cache cannot be handed a misspelt text.
class SettingName {
 public:
  constexpr explicit SettingName(const char* text) : text(text) {}
  constexpr std::string_view View() const { return text; }
  std::string Text() const { return text; }
  friend constexpr bool operator==(SettingName a, SettingName b) { return a.View() == b.View(); }

 private:
  const char* text;
};

namespace Setting {
inline constexpr SettingName Version{"Version"};              // schema version
inline constexpr SettingName InitDone{"InitDone"};            // the first-time set-up is over
inline constexpr SettingName NumberFmt{"NumberFmt"};          // 0: "." decimal point, else ","
inline constexpr SettingName CurSym{"CurSym"};                // currency symbol
inline constexpr SettingName DateFmt{"DateFmt"};              // index into the nine date formats
inline constexpr SettingName DateDow{"DateDow"};              // 1: dates shown with their weekday
inline constexpr SettingName TimeCostF{"TimeCostF"};          // cost of one hour of time
inline constexpr SettingName SenderEmail{"SenderEmail"};
inline constexpr SettingName EmailServerIP{"EmailServerIP"};
inline constexpr SettingName EmailPort{"EmailPort"};
inline constexpr SettingName EmailEncryption{"EmailEncryption"};
inline constexpr SettingName EmailAuth{"EmailAuth"};
inline constexpr SettingName EmailUsr{"EmailUsr"};
inline constexpr SettingName EmailPwd{"EmailPwd"};            // salted and encrypted
inline constexpr SettingName EmailReminder{"EmailReminder"};
inline constexpr SettingName EmailRemindDelay{"EmailRemindDelay"};
inline constexpr SettingName EmailRemindSubj{"EmailRemindSubj"};
inline constexpr SettingName EmailRemindText{"EmailRemindText"};
inline constexpr SettingName EmailSendTime{"EmailSendTime"};  // minutes after midnight
inline constexpr SettingName ExternalIP{"ExternalIP"};        // host name for links in e-mails
inline constexpr SettingName EmailCaFile{"EmailCaFile"};      // CA file for the SMTP server (empty: system store)
}  // namespace Setting

// The first-time set-up is offered only to databases of this schema version
// or later: older ones were in use before it existed.
inline constexpr int kFirstVersionWithSetUp = 140;

struct SettingDefault {
  SettingName name;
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
