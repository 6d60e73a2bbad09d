// Where weeks begin: every layer takes its week from these functions, so they
// must hold on every day, before day 0 as well as after it.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/weeks.h"

namespace {

// Day 1 (1899-12-31) opens Sunday week 0; day 0 closes week -1.
static_assert(WeekIndex(1, WeekStart::Sunday) == 0 && WeekIndex(7, WeekStart::Sunday) == 0);
static_assert(WeekIndex(8, WeekStart::Sunday) == 1 && WeekIndex(0, WeekStart::Sunday) == -1);

TEST(Weeks, EveryDayLiesInTheSevenDaysFromItsWeeksFirstDay) {
  for (const WeekStart start : {WeekStart::Sunday, WeekStart::Monday}) {
    const int firstWeekday = start == WeekStart::Sunday ? 1 : 2;  // DayOfWeek counts Sunday as 1
    SCOPED_TRACE(firstWeekday);
    for (std::int64_t day = -800; day <= 60000; ++day) {
      const std::int64_t first = WeekFirstDay(day, start);
      ASSERT_EQ(DayOfWeek(static_cast<TDateTime>(first)), firstWeekday) << day;
      ASSERT_TRUE(first <= day && day < first + 7) << day;
      ASSERT_EQ(WeekIndexFirstDay(WeekIndex(day, start), start), first) << day;
      ASSERT_EQ(WeekIndex(day + 7, start), WeekIndex(day, start) + 1) << day;
    }
  }
}

// A Sunday week is named by its Monday (a time sheet's key); the reminder's
// Monday week begins on it, so there a Sunday closes the week before.
TEST(Weeks, TheMondayThatNamesTheWeek) {
  constexpr std::int64_t sunday = 46369;  // 2026-12-13
  const struct {
    std::int64_t day;
    WeekStart start;
    std::int64_t monday;
  } cases[] = {
      {sunday, WeekStart::Sunday, sunday + 1},
      {sunday + 6, WeekStart::Sunday, sunday + 1},  // Saturday
      {sunday + 7, WeekStart::Sunday, sunday + 8},
      {sunday, WeekStart::Monday, sunday - 6},
      {sunday + 1, WeekStart::Monday, sunday + 1},
      {sunday + 7, WeekStart::Monday, sunday + 1},
      {0, WeekStart::Sunday, -5},  // day 0 is a Saturday
      {1, WeekStart::Monday, -5},  // day 1 a Sunday
  };
  for (const auto& c : cases)
    EXPECT_EQ(WeekMonday(c.day, c.start), c.monday) << c.day << " " << static_cast<int>(c.start);
  EXPECT_EQ(WeekMondayDate(sunday + 0.99, WeekStart::Sunday), sunday + 1);
  EXPECT_EQ(WeekFirstDate(sunday + 6.5, WeekStart::Sunday), sunday);
  EXPECT_THROW(WeekFirstDate(1e12, WeekStart::Sunday), EConvertError);
}

}  // namespace
