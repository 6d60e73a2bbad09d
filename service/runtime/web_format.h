#pragma once
// Small conversions shared by the dispatcher, the page and export writers,
// the statistics and the e-mail reminders. No state of their own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dates.h"
#include "service/db/configured_formats.h"

class QuillbookDbConnection;
struct TRequestData;

// 2100-01-01: the default end of an open period.
extern const TDateTime FarFutureDate;


// The date in the format chosen by "DateFmt" of the request's (or the
// connection's) settings; separators as written in the format.
std::string FormatDateConfigured(const TRequestData& data, TDateTime date);

// '.' when "NumberFmt" reads as 0 (missing or not a number too), else ','.
char DecimalSeparatorChar(const TRequestData& data);
std::string DecimalSeparatorText(const TRequestData& data);
// Fixed-point text with exactly `decimals` digits after the separator,
// rounded half away from zero, no grouping.
std::string FloatToFixed(double value, int decimals, char separator);
// The setting "CurSym" ("" when missing).
std::string CurrencySymbol(const TRequestData& data);

// Appends the ids of a text such as "12.7.3" (split at "."; each part read from
// its leading blanks, sign and digits, 0 without digits; the rest after the
// last "." trimmed and taken only when not empty). Never raises.
void ParseIdList(std::string_view text, std::vector<int64_t>& ids);

// "new Date(Y,M-1,D,h,m,s)"; the date 0 gives "\"\"".
std::string DateTimeToJsDate(TDateTime value);
// "new Date(Y,M-1,D)"; the date 0 gives "\"\"".
std::string DateToJsDate(TDateTime value);
// "2024-3-5": no leading zeros.
std::string DateToYmd(TDateTime value);
// "2024-03-05" or "2024-3-5"; without exactly two "-" the default. Fields
// that are not numbers read as 0; an impossible date raises EConvertError.
TDateTime ParseYmd(std::string_view text, TDateTime defaultDate);

// The HTTP date of a local date-time: "Tue, 05 Mar 2024 13:07:09 GMT",
// taken from the instant itself (right across daylight-saving changes).
std::string HttpDate(TDateTime local);

// True exactly for "asc".
bool IsAscending(std::string_view direction);
// Content type by extension, compared with case: .js .css .jpg .png .gif;
// any other (or none) "".
std::string MimeTypeOf(std::string_view fileName);
inline int BoolToInt(bool flag) { return flag ? 1 : 0; }
