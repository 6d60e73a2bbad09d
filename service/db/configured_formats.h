#pragma once
// Reading the settings of the configs table as the pages, exports and
// e-mail reminders need them: texts, whole numbers and the configured date
// format. Pure readers of the connection's settings cache.
#include <string>
#include <string_view>

#include "common/dates.h"
#include "service/db/setting_names.h"

class QuillbookDbConnection;

// The setting of the connection's configs table; "" when missing or without
// a connection.
std::string ConfigValue(const QuillbookDbConnection* connection, SettingName name);
// The setting read as a whole number; 0 when it is not one or lies outside
// the range of int.
int ConfigInt(const QuillbookDbConnection* connection, SettingName name);

// The nine date formats of the setting "DateFmt"; an index outside 0..8
// (never written by the settings page) gives the first.
std::string DateFormatByIndex(int index);
// "yyyy" -> "%Y", then "MM" -> "%m", then "dd" -> "%d".
std::string DateFormatToStrftime(std::string_view format);
// The date written with a format of DateFormatByIndex.
std::string FormatDateWith(std::string_view format, TDateTime date);
// The date in the format chosen by "DateFmt" of the connection's settings.
std::string FormatDateForConnection(QuillbookDbConnection* connection, TDateTime date);

// How the installation writes dates, decimal numbers and money on pages,
// downloads and charts, read once from the settings so that the writers take
// this small value instead of reaching into a request.
struct DisplayFormats {
  std::string dateFormat = DateFormatByIndex(0);  // one of DateFormatByIndex
  char decimalSeparator = '.';                    // ',' when "NumberFmt" is not 0
  std::string currencySymbol;                     // "CurSym"

  // The settings of the connection's configs table (the defaults without one).
  static DisplayFormats Of(QuillbookDbConnection* connection);

  std::string Date(TDateTime date) const { return FormatDateWith(dateFormat, date); }
  std::string DecimalText() const { return std::string(1, decimalSeparator); }
};
