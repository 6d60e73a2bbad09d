/*
 * Checks day numbers, times of day, the texts made from them and the application clock against
 * known values, round trips and the C library. A day number counts days from 1899-12-30, and its
 * fraction is the time of day. The clock tests put a ScopedTestClock in place of the real clock
 * inside a block, so real time must be back once the block ends.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <chrono>
#include <ctime>
#include <thread>
#include <tuple>

#include "common/clock.h"
#include "common/dates.h"
#include "common/errors.h"
#include "common/log_support.h"

TEST(Dates, DayNumbersOfKnownDates) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569);
  EXPECT_EQ(EncodeDate(2000, 3, 1), 36586);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
}

TEST(Dates, RoundTripEveryDayOverCenturies) {
  // Includes 1900 (no leap year), 2000 (leap year) and the day before day 0.
  int checked = 0;
  // Whole doubles of this size are exact, so stepping by 1 and comparing with == is sound.
  for (double day = EncodeDate(1890, 1, 1); day <= EncodeDate(2105, 12, 31); day += 1, ++checked) {
    int y, m, d;
    // Before day 0 the time of day makes the number more negative.
    DecodeDate(day >= 0 ? day + 0.75 : day - 0.75, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), day) << y << "-" << m << "-" << d;
  }
  // The 216 years hold 78892 days; the bound fails if the loop stops early or never runs.
  EXPECT_GT(checked, 78000);
  int y, m, d;
  DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
  EXPECT_EQ((y * 10000 + m * 100 + d), 20240229);
}

TEST(Dates, ImpossibleDatesRaise) {
  // 1900 is divisible by 100 but not by 400, so it has no February 29; years 0 and 10000 lie just
  // outside the accepted range.
  for (auto [y, m, d] : {std::tuple{2026, 2, 30}, {1900, 2, 29}, {2026, 13, 1}, {2026, 0, 1}, {2026, 4, 31}, {0, 1, 1},
                         {10000, 1, 1}, {2026, 1, 0}}) {
    EXPECT_THROW(EncodeDate(y, m, d), EConvertError) << y << "-" << m << "-" << d;
    TDateTime ignored;
    EXPECT_FALSE(TryEncodeDate(y, m, d, ignored));
  }
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
}

TEST(Dates, TimeOfDayRoundTripsToTheMillisecond) {
  const TDateTime t = EncodeDateTime(2011, 3, 4, 5, 6, 7, 890);
  int h, mi, s, ms;
  DecodeTime(t, h, mi, s, ms);
  EXPECT_EQ((std::array{h, mi, s, ms}), (std::array{5, 6, 7, 890}));
  EXPECT_EQ(DateOf(t), EncodeDate(2011, 3, 4));
  // The fraction is inexact once a large day number is added; 1e-9 of a day is under 0.1 ms.
  EXPECT_NEAR(TimeOf(t), EncodeTime(5, 6, 7, 890), 1e-9);
  // A hair before midnight is midnight of the next day for date and time alike.
  const TDateTime almost = EncodeDate(2011, 3, 4) + 0.9999999999;
  int y, m, d;
  DecodeDate(almost, y, m, d);
  DecodeTime(almost, h, mi, s, ms);
  // Only about 9 microseconds remain to midnight, so rounding to the millisecond must carry into
  // the date too; otherwise hour 0 would appear on day 4.
  EXPECT_EQ(d, 5);
  EXPECT_EQ(h, 0);
  // Before day 0 the fraction still counts forward from midnight.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, mi, s, ms);
  // Day -1 is 1899-12-29 and a quarter day is 06:00; rounding -1.25 down would wrongly give 18:00
  // on the 28th.
  EXPECT_EQ((std::array{y, m, d, h}), (std::array{1899, 12, 29, 6}));
}

TEST(Dates, WeekdayMonthDayAndScriptText) {
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 31)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 14) + 0.9), 2);  // a Monday, late in the day
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 25)), 2);
  EXPECT_EQ(DayOfMonth(EncodeDate(2011, 1, 31) + 0.5), 31);
  // Script months count from 0, so January is written as 0.
  EXPECT_EQ(JsDateText(EncodeDate(2011, 1, 31) + 0.99), "new Date(2011,0,31)");
  EXPECT_EQ(JsDateText(EncodeDate(2026, 12, 5)), "new Date(2026,11,5)");
  EXPECT_EQ(RfcDateText(1709644029), "Tue, 05 Mar 2024 13:07:09");
  // A negative Unix time must borrow from the day before, not cut toward zero.
  EXPECT_EQ(RfcDateText(-1), "Wed, 31 Dec 1969 23:59:59");
  EXPECT_EQ(IsoDateText(EncodeDate(1912, 3, 4) + 0.99), "1912-03-04");
  // The 999 ms are cut off, not rounded up to 09:05:08.
  EXPECT_EQ(TimeOfDayText(EncodeDate(2026, 12, 7) + EncodeTime(9, 5, 7, 999)), "09:05:07");
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2400, 2), 29);
}

TEST(LogText, DateTimeToLogText) {
  EXPECT_EQ(DateTimeToLogText(EncodeDateTime(2011, 3, 4, 5, 6, 7, 890)), "2011-03-04 05:06:07");
  // The year is padded to four digits, and the last millisecond does not carry into year 1000.
  EXPECT_EQ(DateTimeToLogText(EncodeDateTime(999, 12, 31, 23, 59, 59, 999)), "0999-12-31 23:59:59");
  EXPECT_EQ(LogLineText(EncodeDateTime(2011, 3, 4, 5, 6, 7), 4, "Webserver stopped"),
            "2011-03-04 05:06:07 4 Webserver stopped\r\n");
}

TEST(AppClock, TestClockIsFixedAndAdvancesOnlyWhenTold) {
  const TDateTime start = EncodeDateTime(2026, 12, 14, 8, 0, 0);
  {
    ScopedTestClock clock(start);
    EXPECT_NEAR(AppNow(), start, 1e-8);
    EXPECT_NEAR(AppNow(), start, 1e-8);
    clock.AdvanceSeconds(90 * 60);
    EXPECT_EQ(DateTimeToLogText(AppNow()), "2026-12-14 09:30:00");
    clock.SetLocal(EncodeDateTime(2027, 1, 1, 0, 0, 1));
    EXPECT_EQ(DateTimeToLogText(AppNow()), "2027-01-01 00:00:01");
    EXPECT_DOUBLE_EQ(AppUnixTime(), clock.UnixTime());
    EXPECT_NEAR(AppNowUtc(), UnixToUtcDateTime(clock.UnixTime()), 1e-9);
  }
  {
    ScopedTestClock clock(start);
    clock.SetRate(3600);  // an hour per real second
    const double before = AppUnixTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 20 ms at rate 3600 is 72 seconds; a sleep may last longer but not shorter, so 60 leaves a
    // margin.
    EXPECT_GE(AppUnixTime() - before, 60.0);
    clock.SetRate(0);
    EXPECT_DOUBLE_EQ(AppUnixTime(), AppUnixTime());
  }
  // The real clock is back.
  EXPECT_NEAR(AppUnixTime(), static_cast<double>(std::time(nullptr)), 5);
}

TEST(AppClock, LocalTimeMatchesTheCLibrary) {
  const time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const TDateTime local = UnixToLocalDateTime(static_cast<double>(now));
  EXPECT_EQ(DateTimeToLogText(local), [&] {
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buffer);
  }());
  EXPECT_NEAR(LocalDateTimeToUnix(local), static_cast<double>(now), 1e-3);
  EXPECT_EQ(UnixToUtcDateTime(0), EncodeDate(1970, 1, 1));
}
