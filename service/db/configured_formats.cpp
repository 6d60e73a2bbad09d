/*
 * Turns the text settings of a connection into the formats used for showing dates and numbers.
 * ConfigValue looks only in the connection's configs map, so that must be loaded before. ConfigInt
 * parses its text, DateFormatByIndex picks a pattern by the number, and FormatDateWith fills in
 * the date. DisplayFormats::Of keeps its results as copies, so later changes to the map do not
 * reach them.
 */
#include "service/db/configured_formats.h"

#include <limits>

#include "common/numbers.h"
#include "common/text.h"
#include "service/db/connection.h"
#include "service/db/setting_names.h"

namespace {

// The setting stores the position in this array, so reordering entries changes what stored values
// mean. The bound 8 in DateFormatByIndex must follow the array's length.
const char* const kDateFormats[] = {"yyyy-MM-dd", "MM/dd/yyyy", "dd/MM/yyyy", "dd-MM-yyyy", "dd.MM.yyyy",
                                    "MM-dd-yyyy", "MM.dd.yyyy", "yyyy/MM/dd", "yyyy.MM.dd"};

std::string Two(int value) { return ZeroPad(std::to_string(value), 2); }

}  // namespace

std::string ConfigValue(const QuillbookDbConnection* connection, SettingName name) {
  if (connection == nullptr) return std::string();
  const auto found = connection->configs.find(name.Text());
  return found == connection->configs.end() ? std::string() : found->second;
}

int ConfigInt(const QuillbookDbConnection* connection, SettingName name) {
  const int64_t value = StrToInt64Def(ConfigValue(connection, name), 0);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

std::string DateFormatByIndex(int index) {
  if (index < 0 || index > 8) index = 0;
  return kDateFormats[index];
}

std::string DateFormatToStrftime(std::string_view format) {
  std::string result = ReplaceAll(format, "yyyy", "%Y");
  result = ReplaceAll(result, "MM", "%m");
  return ReplaceAll(result, "dd", "%d");
}

std::string FormatDateWith(std::string_view format, TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  // For 5 March 2024, "dd.MM.yyyy" becomes "dd.MM.2024", then "dd.03.2024", then "05.03.2024".
  std::string result = ReplaceAll(format, "yyyy", ZeroPad(std::to_string(year), 4));
  result = ReplaceAll(result, "MM", Two(month));
  return ReplaceAll(result, "dd", Two(day));
}

std::string FormatDateForConnection(QuillbookDbConnection* connection, TDateTime date) {
  return FormatDateWith(DateFormatByIndex(ConfigInt(connection, Setting::DateFmt)), date);
}

DisplayFormats DisplayFormats::Of(QuillbookDbConnection* connection) {
  DisplayFormats formats;
  formats.dateFormat = DateFormatByIndex(ConfigInt(connection, Setting::DateFmt));
  formats.decimalSeparator = ConfigInt(connection, Setting::NumberFmt) == 0 ? '.' : ',';
  formats.currencySymbol = ConfigValue(connection, Setting::CurSym);
  return formats;
}
