// The statistics table as text and HTML over the small fixture, with every
// total computed by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "service/stats/stat_labels.h"
#include "service/stats/stat_table.h"
#include "tests/stats/stats_fixture.h"

namespace {

// Renders requests over the unchanged base fixture and checks the text, the HTML, the period
// labels and the number format. Most tests build a request, let Query fill its storage and split
// values, and then render it. Others fill or alter the StatData by hand to reach states the
// fixture does not produce, such as a split value without a project or a date thousands of years
// away. Labels and formats come from the connection, so changed display settings affect later
// renderings.
class StatTableTest : public StatsFixture {};

// In the month case January is 2 + 3 + 1 + 4 = 10 hours and February 1.5, printed as 2. The total
// is rounded from 11.5 to 12.
TEST_F(StatTableTest, TextByGroupingSplitAndGranularity) {
  struct Case {
    const char* what;
    StatData data;
    std::string expected;
  } cases[] = {
      {"months, hours; 1.5 h round up",
       Request(3, {-3}),
       ",\"Time [h]\"\r\n\"2010-01\",10\r\n\"2010-02\",2\r\n\r\nTotal,12"},
      {"years", Request(2, {-3}), ",\"Time [h]\"\r\n\"2010\",12\r\n\r\nTotal,12"},
      {"days", Request(5, {-3}),
       ",\"Time [h]\"\r\n\"2010-01-04\",2\r\n\"2010-01-05\",3\r\n\"2010-01-06\",1\r\n\"2010-01-07\",0\r\n"
       "\"2010-01-08\",0\r\n\"2010-01-09\",0\r\n\"2010-01-10\",4\r\n"},
      {"weeks per user: gaps only inside one user's weeks",
       Request(4, {-2, -3}),
       ",\"Time [h]\"\r\n\"Ann\"\r\n\"2010-01-03 to 2010-01-09\",6\r\n\"2010-01-10 to 2010-01-16\",0\r\n"
       "\"2010-01-17 to 2010-01-23\",0\r\n\"2010-01-24 to 2010-01-30\",0\r\n\"2010-01-31 to 2010-02-06\",0\r\n"
       "\"2010-02-07 to 2010-02-13\",2\r\n\"Carol \"\"C\"\", Jr\"\r\n\"2010-01-10 to 2010-01-16\",4\r\n\r\nTotal,12"},
      {"two project levels: the root's own entries first, unlabelled; A's own on A's line",
       Request(3, {0, 0}),
       ",\"Time [h]\"\r\n,1\r\n\"A\",6\r\n\"A1\",3\r\n\"B <b>\",2\r\n\r\nTotal,12"},
      {"category rows: no value is \"- unknown -\"",
       Request(3, {field}),
       ",\"Time [h]\"\r\n\"- unknown -\",5\r\n\"x\",4\r\n\"y\",3\r\n\r\nTotal,12"},
  };
  for (Case& c : cases) {
    Query(c.data);
    const std::string text = StatisticsText(*connection, Formats(), c.data);
    if (std::string(c.what) == "days") {
      // Only the start of the day table is spelled out; the line count and the ending below cover
      // the rest, and the full comparison is skipped.
      EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.what;
      // 38 days from 4 January to 10 February, one line each, then the total.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 38 + 2) << c.what;
      EXPECT_TRUE(text.ends_with("\"2010-02-10\",2\r\n\r\nTotal,12")) << text;
      continue;
    }
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

TEST_F(StatTableTest, CostsWithCategoryFactorsSplitByUser) {
  // Time and expenses together count as cost: 10 an hour times the
  // category's factor (x 1.5). Ann: 2 h x 15 + 3 h x 10 + 1 h x 10 = 70 in
  // January, 1.5 h x 15 = 22.5 in February; Carol: 4 h x 10 + 50 = 90.
  StatData data = Request(3, {-3}, StatCode::User);
  data.spendingType = -1;
  Query(data);
  // The columns follow the order of splitValues, so the expected text holds only if Ann comes
  // before Carol.
  ASSERT_EQ(data.splitValues, (std::vector<std::int64_t>{ann, carol}));
  EXPECT_EQ(StatisticsText(*connection, Formats(), data),
            ",\"Ann\",\"Carol \"\"C\"\", Jr\",\"Total [EUR]\"\r\n\"2010-01\",70,90,160\r\n\"2010-02\",23,0,23\r\n"
            "\r\nTotal,93,90,183");

  StatData time = Request(2, {-3});
  // Time alone as money: 70 + 40 + 22.5 = 132.5, printed as 133. Carol's expense of 50 stays out
  // because spendingType is still 1.
  time.timeAsCost = true;
  Query(time);
  EXPECT_EQ(StatisticsText(*connection, Formats(), time), ",\"Time (cost) [EUR]\"\r\n\"2010\",133\r\n\r\nTotal,133");
  StatData expenses = Request(2, {-3});
  expenses.spendingType = 2;
  Query(expenses);
  EXPECT_EQ(StatisticsText(*connection, Formats(), expenses), ",\"Expenses [EUR]\"\r\n\"2010\",50\r\n\r\nTotal,50");
}

TEST_F(StatTableTest, Html) {
  // With projects as the innermost grouping there is no period label. A heading with entries of
  // its own is followed by a row with an empty label cell, while A1, on the last level, has label
  // and number in one row.
  StatData byProject = Request(3, {0, 0});
  Query(byProject);
  EXPECT_EQ(StatisticsTableHtml(*connection, Formats(), byProject).str(),
            "<table class=\"stattable\"><tr class=\"hdr\">\r\n<td class=\"l hdr\"><td class=\"hdr\">Time [h]</td></tr>"
            "<tr><td><td>1"
            "<tr><td class=\"l i0 grp\" colspan=\"2\">A<tr><td><td>6"
            "<tr><td class=\"l i1\">A1<td>3"
            "<tr><td class=\"l i0 grp\" colspan=\"2\">B &lt;b&gt;<tr><td><td>2"
            "<tr><td colspan=\"2\"><tr><td class=\"l grp\">Total<td>12</table>\r\n");

  // Split cells of 0 stay empty, the total cell shows 0; names are escaped.
  StatData split = Request(3, {-3}, StatCode::Project);
  split.spendingType = -1;
  Query(split);
  const std::string html = StatisticsTableHtml(*connection, Formats(), split).str();
  EXPECT_NE(html.find("<td class=\"l ph hdr\">B &lt;b&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("<td class=\"hdr\">Total [EUR]</td>"), std::string::npos) << html;
  std::string february = "<tr><td class=\"l i0\">2010-02";
  // Builds the expected row from the actual column order: 23 (from 22.5) under B and an empty cell
  // under every other project.
  for (const std::int64_t column : split.splitValues) february += column == b ? "<td>23" : "<td>";
  EXPECT_NE(html.find(february + "<td class=\"tot\">23<tr>"), std::string::npos) << html;

  StatData none = Request(3, {-3});
  // Without a calculation field and without a query the HTML is empty, while the text still has
  // its header and a total of 0.
  none.calcFieldId = -1;
  EXPECT_EQ(StatisticsTableHtml(*connection, Formats(), none).str(), "");
  EXPECT_EQ(StatisticsText(*connection, Formats(), none), ",\"Time [h]\"\r\n\r\nTotal,0");
}

TEST_F(StatTableTest, LabelsLeaveTheCachesAlone) {
  StatData data = Request(3, {field});
  Query(data);
  // Counted after Query, which loads the caches. A label lookup that inserts an entry for an
  // unknown id, such as that of the entries without a category, would raise these sizes.
  const std::size_t categories = connection->categoryById.size();
  const std::size_t projects = connection->projectById.size();
  StatisticsText(*connection, Formats(), data);
  StatData byProject = Request(3, {0});
  Query(byProject);
  StatisticsTableHtml(*connection, Formats(), byProject);
  EXPECT_EQ(connection->categoryById.size(), categories);
  EXPECT_EQ(connection->projectById.size(), projects);
}

TEST_F(StatTableTest, WarningAndUnknownSplitValue) {
  StatData data = Request(3, {-3});
  Query(data);
  // Set after the query, so that the flag seen by the rendering is the one given here.
  data.dataLeftOut = true;
  EXPECT_TRUE(StatisticsText(*connection, Formats(), data).starts_with("Warning: Data is left out because of lack of permission\r\n,"));
  // A split value that names no cached project fails the rendering as a whole.
  StatData split = Request(3, {-3}, StatCode::Project);
  Query(split);
  split.splitValues.push_back(987654);
  EXPECT_THROW(StatisticsText(*connection, Formats(), split), EQuillbook);
}

TEST_F(StatTableTest, GapLinesAreBounded) {
  // One entry with a mistyped year in a day table.
  StatData data = Request(5, {-3});
  data.calcFieldId = 0;
  data.storage[{40000}].Add(0, 1);
  // Nearly 2.9 million days lie between the two entries, and without a limit each would become a
  // line.
  data.storage[{40000 + 2900000}].Add(0, 1);  // in the year 9849
  data.splitValues = {0};
  const std::string text = StatisticsText(*connection, Formats(), data);
  // The header, the two entries and the blank line take four of the five extra line breaks; the
  // total line has none. Both entries still count in the total.
  EXPECT_LE(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), kMaxGapLines + 5);
  EXPECT_TRUE(text.ends_with("\r\n\r\nTotal,2"));
}

// A month is stored as year x 12 + month - 1: 24290 = 2024 x 12 + 2 is March 2024. Week 5740
// begins on day 5740 x 7 + 1 = 40181, Sunday 3 January 2010. Granularities without periods give an
// empty label.
TEST_F(StatTableTest, PeriodLabels) {
  struct Case {
    std::int8_t granularity;
    std::int64_t period;
    WeekLabel week;
    const char* label;
  };
  constexpr WeekLabel Whole = WeekLabel::FirstToLast, Monday = WeekLabel::Monday;
  const Case cases[] = {
      {3, 24290, Whole, "2024-03"},
      {3, 24300, Whole, "2025-01"},
      {2, 2024, Whole, "2024"},
      {4, 5740, Whole, "2010-01-03 to 2010-01-09"},  // Sunday to Saturday
      {4, 5740, Monday, "w 2010-01-04"},             // its Monday
      {5, 40182, Whole, "2010-01-04"},
      {1, 24290, Whole, ""},
      {9, 5, Monday, ""},
  };
  for (const Case& c : cases) {
    StatData data;
    data.granularity = c.granularity;
    // The cast makes the message show a number; an int8_t would be streamed as a character.
    EXPECT_EQ(PeriodLabel(data, c.period, c.week, Formats()), c.label) << int(c.granularity) << " " << c.period;
  }
  Exec("UPDATE configs SET value='4' WHERE name='DateFmt'");  // dd.MM.yyyy
  ActAs(1);
  StatData days;
  days.granularity = 5;
  EXPECT_EQ(PeriodLabel(days, 40182, WeekLabel::FirstToLast, Formats()), "04.01.2010");
}

// 2.5 becomes 3, not the even neighbour 2, and -0.3 becomes "0" without a minus sign. Large values
// are written without an exponent, and NaN is written as "0".
TEST(StatNumberTest, HalvesRoundAwayFromZero) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.4, "0"}, {0.5, "1"}, {2.5, "3"}, {7.75, "8"}, {-0.3, "0"}, {-2.5, "-3"}, {0, "0"},
                     {1234567.5, "1234568"}, {3e15, "3000000000000000"}, {std::nan(""), "0"}};
  for (const Case& c : cases) EXPECT_EQ(StatNumberText(c.value), c.text) << c.value;
  EXPECT_EQ(ZeroToBlank("0"), "");
  // Only the text "0" as a whole becomes blank; a zero at the end of a number stays.
  EXPECT_EQ(ZeroToBlank("10"), "10");
}

}  // namespace
