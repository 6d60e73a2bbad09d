/*
 * Converts between calendar dates, clock times, Unix seconds, text and TDateTime, a count of days
 * from 1899-12-30 with the time of day as its fraction. Code that takes a value apart goes through
 * Split, which rounds to the millisecond and throws on values out of range; DaysFromCivil and
 * CivilFromDays do the calendar arithmetic. Local conversions follow the process's time zone
 * through the C library, while UTC ones are plain arithmetic.
 */
#include "common/dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "common/errors.h"
#include "common/numbers.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Day number of 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year runs from March here, so January and February belong to the year before and the leap
  // day falls at its very end, where it shifts no other month.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, so yoe stays within 0 to
  // 399: year -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March: 15 May gives (153 * 2 + 2) / 5 + 15 - 1 = 75, that is 61 for March and
  // April plus 14.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, on the same years starting in March.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The terms take the leap days out so that dividing by 365 gives the year. The last one matters
  // on the era's final day alone: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would
  // give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March, so 9 is December and 10 is January, which belongs to the next calendar
  // year; hence the one added to the year below.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// The value as whole day and milliseconds of the day, rounded to the
// millisecond once so that date and time always agree (23:59:59.9999 is the
// next day's midnight). Days before day 0 carry their time as a positive
// fraction: -1.25 is 1899-12-29 06:00.
void Split(TDateTime value, int64_t& day, int64_t& msOfDay) {
  // The limit keeps the product below within 64 bits (3.0e6 days are about 2.6e14 ms) and still
  // lies above 9999-12-31, day 2958465.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) throw EConvertError("Invalid date-time value");
  const int64_t total = std::llround(std::fabs(value) * static_cast<double>(kMsPerDay));
  day = total / kMsPerDay;
  msOfDay = total % kMsPerDay;
  // Only the day takes the sign back: -1.25 is 108000000 ms, split into day 1 and 21600000 ms, and
  // becomes day -1 at 06:00. Values between -1 and 0 land on day 0, so -0.25 reads like 0.25.
  if (value < 0) day = -day;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This check also keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// On false, result keeps its old value.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  result = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t whole, ms;
  Split(value, whole, ms);
  CivilFromDays(whole - kUnixEpochDay, year, month, day);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  // Neither 24:00 nor a leap second's 60 is accepted.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw EConvertError("Invalid argument to time encode");
  return ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + millisecond) / static_cast<double>(kMsPerDay);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  int64_t whole, ms;
  Split(value, whole, ms);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  const TDateTime date = EncodeDate(year, month, day);
  const TDateTime time = EncodeTime(hour, minute, second, millisecond);
  // Before day 0 the time is subtracted, to match how Split reads it: 1899-12-29 06:00 is -1 -
  // 0.25 = -1.25.
  return date >= 0 ? date + time : date - time;
}

TDateTime DateOf(TDateTime value) {
  int64_t whole, ms;
  Split(value, whole, ms);
  return static_cast<double>(whole);
}

TDateTime TimeOf(TDateTime value) {
  int64_t whole, ms;
  Split(value, whole, ms);
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

int DayOfWeek(TDateTime value) {
  int64_t whole, ms;
  Split(value, whole, ms);
  // Day 1 (1899-12-31) is a Sunday.
  int64_t r = (whole - 1) % 7;
  // A C++ remainder keeps the sign of the dividend: day 0 gives -1, then 6, and so returns 7, a
  // Saturday.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

int DayOfMonth(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return d;
}

std::string JsDateText(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  // JavaScript counts months from 0, so May is written as 4.
  return "new Date(" + std::to_string(y) + "," + std::to_string(m - 1) + "," + std::to_string(d) + ")";
}

std::string IsoDateText(TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string TimeOfDayText(TDateTime value) {
  int hour, minute, second, ms;
  DecodeTime(value, hour, minute, second, ms);
  char text[16];
  // Milliseconds are dropped, not rounded: 12:00:00.999 gives 12:00:00.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

// The time is UTC, but the text ends at the seconds without naming a zone. Fixed name tables keep
// it English whatever the locale.
std::string RfcDateText(int64_t unixSeconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const TDateTime utc = UnixToUtcDateTime(static_cast<double>(unixSeconds));
  int year, month, day, hour, minute, second, ms;
  DecodeDate(utc, year, month, day);
  DecodeTime(utc, hour, minute, second, ms);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d", kDays[DayOfWeek(utc) - 1], day,
                kMonths[month - 1], year, hour, minute, second);
  return text;
}

TDateTime UnixToLocalDateTime(double unixSeconds) {
  // Rounding down keeps the fraction positive before 1970: -0.5 is second -1 plus 0.5.
  const double whole = std::floor(unixSeconds);
  const time_t t = static_cast<time_t>(whole);
  std::tm tm{};
  localtime_r(&t, &tm);
  const double sinceMidnight = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + (unixSeconds - whole);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + sinceMidnight / 86400.0;
}

TDateTime UnixToUtcDateTime(double unixSeconds) { return unixSeconds / 86400.0 + kUnixEpochDay; }

double LocalDateTimeToUnix(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // With -1, mktime works out from the zone's rules whether summer time applies; a fixed value
  // could shift the result by an hour.
  tm.tm_isdst = -1;
  // mktime knows whole seconds only, so the milliseconds are added afterwards.
  return static_cast<double>(mktime(&tm)) + ms / 1000.0;
}

// Computed during static initialization, so initializers in other source files cannot count on it
// being set yet.
const TDateTime FarFutureDate = EncodeDate(2100, 1, 1);

// Month and day are not padded: 5 March 2024 gives 2024-3-5, unlike IsoDateText.
std::string DateToYmd(TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

// The default covers only text without exactly two dashes. With two dashes an impossible date
// throws EConvertError: "2024-1" gives the default, "2024-0-1" throws.
TDateTime ParseYmd(std::string_view text, TDateTime defaultDate) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return defaultDate;
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos) return defaultDate;
  auto field = [](std::string_view p) {
    const int64_t v = StrToInt64Def(p, 0);
    // Large numbers become 0, which EncodeDate refuses, before the narrowing to int: 4294967298
    // would otherwise wrap round to 2 and pass as a month.
    return (v < -100000 || v > 100000) ? 0 : static_cast<int>(v);
  };
  return EncodeDate(field(text.substr(0, first)), field(text.substr(first + 1, second - first - 1)),
                    field(text.substr(second + 1)));
}
