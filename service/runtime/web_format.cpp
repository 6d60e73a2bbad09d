#include "service/runtime/web_format.h"

#include <cmath>
#include <limits>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "service/db/connection.h"
#include "service/db/setting_names.h"
#include "service/runtime/request_data.h"

const TDateTime FarFutureDate = EncodeDate(2100, 1, 1);

namespace {

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string FormatDateConfigured(const TRequestData& data, TDateTime date) {
  return FormatDateForConnection(data.dbConnection, date);
}

char DecimalSeparatorChar(const TRequestData& data) {
  return ConfigInt(data.dbConnection, Setting::NumberFmt) == 0 ? '.' : ',';
}

std::string DecimalSeparatorText(const TRequestData& data) { return std::string(1, DecimalSeparatorChar(data)); }

std::string FloatToFixed(double value, int decimals, char separator) {
  std::string text = FloatToDotFixed(value, decimals);
  for (char& c : text) {
    if (c == '.') c = separator;
  }
  return text;
}

std::string CurrencySymbol(const TRequestData& data) { return ConfigValue(data.dbConnection, Setting::CurSym); }

void ParseIdList(std::string_view text, std::vector<int64_t>& ids) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      ids.push_back(LeadingInt64(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string rest = Trim(text.substr(start));
  if (!rest.empty()) ids.push_back(LeadingInt64(rest));
}

std::string DateTimeToJsDate(TDateTime value) {
  if (value == 0) return "\"\"";
  int year, month, day, hour, minute, second, ms;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  return "new Date(" + std::to_string(year) + "," + std::to_string(month - 1) + "," + std::to_string(day) + "," +
         std::to_string(hour) + "," + std::to_string(minute) + "," + std::to_string(second) + ")";
}

std::string DateToJsDate(TDateTime value) {
  if (value == 0) return "\"\"";
  return JsDateText(value);
}

std::string DateToYmd(TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

TDateTime ParseYmd(std::string_view text, TDateTime defaultDate) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return defaultDate;
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos) return defaultDate;
  auto field = [](std::string_view p) {
    const int64_t v = StrToInt64Def(p, 0);
    return (v < -100000 || v > 100000) ? 0 : static_cast<int>(v);
  };
  return EncodeDate(field(text.substr(0, first)), field(text.substr(first + 1, second - first - 1)),
                    field(text.substr(second + 1)));
}

std::string HttpDate(TDateTime local) {
  return RfcDateText(static_cast<int64_t>(std::floor(LocalDateTimeToUnix(local)))) + " GMT";
}

bool IsAscending(std::string_view direction) { return direction == "asc"; }

std::string MimeTypeOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::string();
  const std::string_view ext = fileName.substr(dot);
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  return std::string();
}
