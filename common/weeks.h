#pragma once
// Where a week begins. Every layer that turns a day into its week (entries,
// time sheets, statistics periods, report periods, the pages, the reminder
// check) asks here, so that a week computed in one place and named in
// another cannot come out a day apart. The functions are constexpr and
// branch-free enough for the statistics loop, which calls them per entry.
//
// Day numbers are the whole days of the date core: day 1 (1899-12-31) is a
// Sunday, day 0 a Saturday.
#include <cstdint>

#include "common/dates.h"

enum class WeekStart : std::uint8_t {
  Sunday,  // entries, time sheets, statistics and report periods, the pages
  Monday,  // the reminder check alone
};

namespace week_detail {
// The first day number of week 0.
constexpr std::int64_t FirstDayOfWeekZero(WeekStart start) { return start == WeekStart::Sunday ? 1 : 2; }
}  // namespace week_detail

// The number of the week holding `day`: week 0 runs from day 1 (Sunday
// weeks) or day 2 (Monday weeks) for seven days. Rounded down, so days
// before week 0 fall into negative weeks of seven days too.
constexpr std::int64_t WeekIndex(std::int64_t day, WeekStart start) {
  const std::int64_t sinceFirst = day - week_detail::FirstDayOfWeekZero(start);
  return (sinceFirst >= 0 ? sinceFirst : sinceFirst - 6) / 7;
}

// The first day of week number `index`; WeekIndex's inverse.
constexpr std::int64_t WeekIndexFirstDay(std::int64_t index, WeekStart start) {
  return 7 * index + week_detail::FirstDayOfWeekZero(start);
}

// The first day of the week holding `day`.
constexpr std::int64_t WeekFirstDay(std::int64_t day, WeekStart start) {
  return WeekIndexFirstDay(WeekIndex(day, start), start);
}

// The Monday of the week holding `day`: the key of a Sunday week's time
// sheet (the day after its Sunday), and the first day of a Monday week.
constexpr std::int64_t WeekMonday(std::int64_t day, WeekStart start) {
  return WeekFirstDay(day, start) + (start == WeekStart::Sunday ? 1 : 0);
}

// The same for a date-time, whose day is that of the date core (DateOf:
// out-of-range values raise EConvertError).
inline TDateTime WeekFirstDate(TDateTime date, WeekStart start) {
  return static_cast<TDateTime>(WeekFirstDay(static_cast<std::int64_t>(DateOf(date)), start));
}
inline TDateTime WeekMondayDate(TDateTime date, WeekStart start) {
  return static_cast<TDateTime>(WeekMonday(static_cast<std::int64_t>(DateOf(date)), start));
}
