// Report-period presets at a fixed clock.
#include "service/db/report_period.h"

#include <gtest/gtest.h>

#include "common/clock.h"

namespace {

// One preset with the bounds it should produce.
struct PeriodCase {
  int kind;
  TDateTime from;
  TDateTime to;
};

TDateTime D(int y, int m, int d) { return EncodeDate(y, m, d); }

// The clock stays fixed until this function returns, so all cases of one call see the same moment.
void ExpectPeriods(TDateTime now, const std::vector<PeriodCase>& cases) {
  ScopedTestClock clock(now);
  for (const PeriodCase& c : cases) {
    TimeRanger range;
    range.kind = static_cast<std::int8_t>(c.kind);
    // -5 is a marker that no preset yields. A bound that still holds it afterwards was not
    // written, which is what kind 1 expects.
    range.from = -5;
    range.to = -5;
    ReportPeriodBounds(range);
    EXPECT_TRUE(range.active) << "kind " << c.kind;
    // Bounds with a time of day are sums of a date and a fraction, so they are compared with a
    // tolerance for rounding.
    EXPECT_DOUBLE_EQ(range.from, c.from) << "kind " << c.kind;
    EXPECT_DOUBLE_EQ(range.to, c.to) << "kind " << c.kind;
  }
}

}  // namespace

// Kinds 3 to 5 are years, 6 to 8 months, 9 to 11 weeks and 12 to 14 days, each run ending with the
// current one.
TEST(ReportPeriod, EveryKindOnAWednesdayInMarch) {
  const TDateTime now = EncodeDateTime(2011, 3, 16, 10, 30, 0);  // a Wednesday
  const TDateTime time = EncodeTime(10, 30, 0);
  // Weeks run from Sunday to Saturday, so Wednesday the 16th lies in 13 to 19 March. Years, months
  // and weeks give whole dates, with the last day as upper bound, while the day kinds keep the
  // time of day and have equal bounds. Kind 1 becomes active but leaves the bounds as given.
  ExpectPeriods(now, {
                         {3, D(2009, 1, 1), D(2009, 12, 31)},
                         {4, D(2010, 1, 1), D(2010, 12, 31)},
                         {5, D(2011, 1, 1), D(2011, 12, 31)},
                         {6, D(2011, 1, 1), D(2011, 1, 31)},
                         {7, D(2011, 2, 1), D(2011, 2, 28)},
                         {8, D(2011, 3, 1), D(2011, 3, 31)},
                         {9, D(2011, 2, 27), D(2011, 3, 5)},
                         {10, D(2011, 3, 6), D(2011, 3, 12)},
                         {11, D(2011, 3, 13), D(2011, 3, 19)},
                         {12, D(2011, 3, 14) + time, D(2011, 3, 14) + time},
                         {13, D(2011, 3, 15) + time, D(2011, 3, 15) + time},
                         {14, D(2011, 3, 16) + time, D(2011, 3, 16) + time},
                         {1, -5, -5},
                     });
}

// Stepping back must borrow from the year: two months before January 2012 is November 2011. Sunday
// opens its own week, so kind 11 starts on 1 January itself.
TEST(ReportPeriod, JanuaryReachesBackIntoTheYearBefore) {
  ExpectPeriods(EncodeDateTime(2012, 1, 1, 0, 0, 1),  // a Sunday, in a leap year
                {
                    {6, D(2011, 11, 1), D(2011, 11, 30)},
                    {7, D(2011, 12, 1), D(2011, 12, 31)},
                    {8, D(2012, 1, 1), D(2012, 1, 31)},
                    {11, D(2012, 1, 1), D(2012, 1, 7)},
                    {10, D(2011, 12, 25), D(2011, 12, 31)},
                });
  // The late hour on the last day of the week must not push the date into the next one, and
  // February ends on the 29th.
  ExpectPeriods(EncodeDateTime(2012, 2, 25, 23, 0, 0),  // a Saturday: still this week
                {
                    {8, D(2012, 2, 1), D(2012, 2, 29)},
                    {11, D(2012, 2, 19), D(2012, 2, 25)},
                });
}

// The kinds include both ends of the int8 range, so a table lookup without a range check would
// show up.
TEST(ReportPeriod, OtherKindsStayInactiveAndUntouched) {
  ScopedTestClock clock(EncodeDateTime(2011, 3, 16, 10, 30, 0));
  for (int kind : {0, 2, 15, 127, -1, -128}) {
    TimeRanger range;
    range.kind = static_cast<std::int8_t>(kind);
    range.from = 123;
    range.to = 456;
    // Preset to true, so the function has to clear it; a function that merely returned early would
    // fail.
    range.active = true;
    ReportPeriodBounds(range);
    EXPECT_FALSE(range.active) << kind;
    EXPECT_EQ(range.from, 123) << kind;
    EXPECT_EQ(range.to, 456) << kind;
  }
}

TEST(ReportPeriod, MonthAndYearSteps) {
  // The day and time are dropped before the step. Carrying the 31st along would ask for 31
  // November.
  EXPECT_EQ(MonthStartPlus(EncodeDateTime(2011, 1, 31, 12, 0, 0), -2), D(2010, 11, 1));
  EXPECT_EQ(MonthStartPlus(D(2011, 12, 15), 1), D(2012, 1, 1));
  // More than two years back: May is month 4 counted from 0, and 2011 * 12 + 4 - 29 = 24107, which
  // is 2008 * 12 + 11, December 2008.
  EXPECT_EQ(MonthStartPlus(D(2011, 5, 15), -29), D(2008, 12, 1));
  EXPECT_EQ(YearStartPlus(EncodeDateTime(2011, 7, 4, 8, 0, 0), -2), D(2009, 1, 1));
  EXPECT_EQ(YearStartPlus(D(2011, 12, 31), 1), D(2012, 1, 1));
}
