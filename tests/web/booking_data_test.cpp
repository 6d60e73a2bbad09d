// The booking page data: the calendar table, the sheet buttons, the week's
// day totals and the entry rows, from records filled by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/dates.h"
#include "service/db/category.h"
#include "service/db/connection.h"
#include "service/db/setting_names.h"
#include "service/db/project.h"
#include "service/db/spending.h"
#include "service/db/spending_sheet.h"
#include "service/db/stat_data.h"
#include "service/db/weekly_totals.h"
#include "service/web/data/project_field_data.h"
#include "service/web/data/spending_rows.h"
#include "service/web/data/week_data.h"
#include "tests/db/db_test_support.h"

namespace {

// A Sunday, and the first day of the week in all the tests below. One day is 1.0, so kSunday + 1
// is Monday 29 April, kSunday + 3 is 1 May and kSunday + 6 is the closing Saturday, 4 May; a
// fraction is a time of day.
const TDateTime kSunday = EncodeDate(2030, 4, 28);  // the week runs into May

// The range is fixed to the one week, but sheets are stored in the order given whatever their
// date. A case can therefore hand the code under test a sheet from outside the range.
SpendingSheetsData Sheets(std::vector<std::pair<TDateTime, int>> sheets) {
  SpendingSheetsData data;
  data.from = kSunday;
  data.to = kSunday + 6;
  for (auto [date, state] : sheets) {
    SpendingSheet sheet;
    sheet.date = date;
    sheet.state = static_cast<std::uint8_t>(state);
    data.sheets.push_back(sheet);
  }
  return data;
}

TEST(WeekDataTest, WeekStateIsTheLastSheetDatedInTheWeek) {
  struct Case {
    const char* name;
    std::vector<std::pair<TDateTime, int>> sheets;
    int expected;
  } cases[] = {
      {"no sheet", {}, 0},
      {"Monday", {{kSunday + 1, 3}}, 3},
      {"on the Sunday", {{kSunday, 2}}, 2},
      {"two in the week: the later listed wins", {{kSunday + 1, 3}, {kSunday + 3, 1}}, 1},
      {"next week's Sunday", {{kSunday + 7, 3}}, 0},
      {"the Saturday before", {{kSunday - 1, 3}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WeekSheetState(Sheets(c.sheets), kSunday), c.expected) << c.name;
  }
}

// The number a link sends matches a state from the same table: Withdraw sends 0, Submit 1, Reject
// 2 and Accept 3. An unknown state such as 7 gives no link, and the date sent is the Monday passed
// in.
TEST(WeekDataTest, SheetButtonsByViewAndState) {
  const TDateTime monday = kSunday + 1;
  auto link = [](int code, const std::string& label) {
    return "<a href=\"#\" onclick=\"return OnSheetAction(" + std::to_string(code) + ",'2030-04-29')\">" + label + "</a>";
  };
  struct Case {
    bool own;
    int state;
    std::string expected;
  } cases[] = {
      {true, 0, link(1, "Submit")},
      {true, 1, link(0, "Withdraw")},
      {true, 2, link(1, "Submit again")},
      {true, 3, ""},
      {true, 7, ""},
      {false, 0, ""},
      {false, 1, link(3, "Accept") + " " + link(2, "Reject")},
      {false, 2, link(1, "Reconsider")},
      {false, 3, link(1, "Reopen")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SheetActionLinks(c.own, c.state, monday).str(), c.expected) << c.own << " " << c.state;
  }
  // The second argument picks the view: 5 is another user's sheet, -1 the viewer's own. Both calls
  // land on pairs without links in the table above, {false, 0} and {true, 3}, so the button box is
  // written but stays empty.
  EXPECT_EQ(WriteWeekSheetStateHtml(Sheets({}), 5).str(),
            "<div class=\"shstate\">timesheet not submitted</div><div class=\"shbtns\"></div>");
  EXPECT_EQ(WriteWeekSheetStateHtml(Sheets({{monday, 3}}), -1).str(),
            "<div class=\"shstate\"><img src=\"img/enabled.png\"> timesheet accepted</div><div class=\"shbtns\"></div>");
}

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formats.currencySymbol = "<EUR>";
    // Day 34 after the Sunday is the last of 35 days, 1 June, which makes five full weeks. The
    // cost data is copied only once the range is set, so both tables cover the same days.
    time.from = kSunday;
    time.to = kSunday + 34;
    cost = time;
  }
  // Files a value under its whole day number, dropping any time of day. The cost table is filled
  // through it too.
  void Hours(StatData& stats, TDateTime day, double value) {
    stats.storage[StatGrouping{static_cast<std::int64_t>(day)}].Add(0, value);
  }
  // The inner markup of the day cell of the date.
  std::string Cell(const std::string& table, const std::string& isoDate) {
    // Returns the class list and the inner markup joined by "|", so a test can check either. The
    // lazy match ends at the first closing tag of a cell, and "." does not cross a line break, so
    // it relies on the table being written on one line.
    std::smatch match;
    const std::regex cell("<td class=\"([a-z ]+)\" date=\"" + isoDate + "\">(.*?)</td>");
    // The fallback text holds no markup, so a later search in it fails, and the failure output
    // names the date that was not found.
    if (!std::regex_search(table, match, cell)) return "(no cell " + isoDate + ")";
    return match[1].str() + "|" + match[2].str();
  }

  DisplayFormats formats;
  StatData time, cost;
};

TEST_F(CalendarTest, DayBarsTotalsAndLabels) {
  const double hours[] = {0, 8, 4, 7.99, 12, 7.5, 0};
  for (int d = 0; d < 7; ++d) Hours(time, kSunday + d, hours[d]);
  Hours(cost, kSunday + 2, 12.5);
  Hours(cost, kSunday + 8, -3);
  const std::string table = WriteWeeksTableHtml(formats, time, Sheets({}), cost).str();

  // Eight hours fill the bar. The percentage is cut, not rounded, and stops at 100: 7.99 hours are
  // 99.875 and give 99, 7.5 hours are 93.75 and give 93, and 12 hours give 100.
  const int widths[] = {0, 100, 50, 99, 100, 93, 0};
  for (int d = 0; d < 7; ++d) {
    EXPECT_NE(Cell(table, IsoDateText(kSunday + d)).find("<div style=\"width:" + std::to_string(widths[d]) + "%\""),
              std::string::npos)
        << d << ": " << Cell(table, IsoDateText(kSunday + d));
  }
  EXPECT_EQ(Cell(table, "2030-04-28"),
            "we selable|<div class=\"daynr\">28</div><div class=\"paddiv\"><div class=\"sptot\">0 h.</div>"
            "<div class=\"sptotc\">&nbsp;</div><div style=\"width:0%\" class=\"daysizer\"><!-- ---></div></div>");
  // 7.5 hours shown whole; the currency symbol escaped; a negative cost shown.
  EXPECT_NE(Cell(table, "2030-05-03").find("<div class=\"sptot\">8 h.</div>"), std::string::npos);
  // The cost of 12.5 has to round up to 13; rounding halves to the even number would give 12.
  EXPECT_NE(Cell(table, "2030-04-30").find("<div class=\"sptotc\">&lt;EUR&gt; 13</div>"), std::string::npos);
  EXPECT_NE(Cell(table, "2030-05-06").find("<div class=\"sptotc\">&lt;EUR&gt; -3</div>"), std::string::npos);
  // The first of May carries its month; weekday cells of row 1 are "n".
  EXPECT_NE(Cell(table, "2030-05-01").find("<div class=\"daynrf\">1 May</div>"), std::string::npos);
  // The prefix is exactly ten characters long, the bar included, so the class list has to be "n
  // selable" and nothing more.
  EXPECT_EQ(Cell(table, "2030-05-06").substr(0, 10), "n selable|");
  // The week sums the unrounded days: 39.49 hours.
  EXPECT_NE(table.find("<td class=\"o selable week\" date=\"2030-04-29\"><div class=\"weektot\">39 h.</div>"
                       "<div class=\"weektot2\">&lt;EUR&gt; 13</div>"),
            std::string::npos);
  // Always five rows of seven days and a week cell.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 0);
  size_t rows = 0;
  for (size_t at = table.find("<tr>"); at != std::string::npos; at = table.find("<tr>", at + 1)) ++rows;
  EXPECT_EQ(rows, 5u);
}

// The view follows the user id of the time data alone. Untouched, it is the viewer's own calendar;
// set to 5, the same submitted sheet offers Accept and a second link instead of Withdraw. In the
// script dates below, months count from zero, so 2030,3,28 is 28 April.
TEST_F(CalendarTest, OwnButtonsOnlyWithoutAUser) {
  const std::string own = WriteWeeksTableHtml(formats, time, Sheets({{kSunday + 1, 1}}), cost).str();
  EXPECT_NE(own.find(">Withdraw</a>"), std::string::npos);
  time.userId = 5;
  const std::string managed = WriteWeeksTableHtml(formats, time, Sheets({{kSunday + 1, 1}}), cost).str();
  EXPECT_EQ(managed.find(">Withdraw</a>"), std::string::npos);
  EXPECT_NE(managed.find(">Accept</a> <a"), std::string::npos);
  EXPECT_EQ(WriteWeeksDatesJs(time, kSunday + 3).str(),
            "var from_date = new Date(2030,3,28);\r\nvar to_date = new Date(2030,5,1);\r\n"
            "var ref_date = new Date(2030,4,1);\r\nvar userid = 5;\r\n");
}

TEST(DailyTotalsTest, SevenDaysWithTheConfiguredSeparatorAndEntriesOutsideLeftOut) {
  DisplayFormats formats;
  formats.decimalSeparator = ',';
  SpendingData entries;
  // The first two entries fall on 1 May, one of them at noon, and add up to 7.75, shown as 7.8.
  // The other two lie one day past either end of the week; if one were counted, the week total
  // would jump by 100.
  for (auto [date, amount] : std::vector<std::pair<TDateTime, double>>{
           {kSunday + 3.5, 7.5}, {kSunday + 3, 0.25}, {kSunday + 7, 100}, {kSunday - 1, 100}}) {
    auto entry = std::make_unique<Spending>();
    entry->date = date;
    entry->amount = amount;
    entries.items.push_back(std::move(entry));
  }
  // A Wednesday is passed here and the Sunday itself for the JSON below; both have to lead to the
  // same week. Each total is written twice, as text with the configured comma and as a number that
  // keeps its point, since a comma would split the script's argument.
  const std::string js = WriteDailyTotalsJs(formats, entries, "time", kSunday + 3).str();
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix.
  EXPECT_EQ(js.rfind("var time_daily = new Array(\r\nDayTotal(\"2030-4-28\",\"0,0\",0.0)\r\n", 0), 0u) << js;
  EXPECT_NE(js.find(",DayTotal(\"2030-5-1\",\"7,8\",7.8)\r\n"), std::string::npos) << js;
  EXPECT_NE(js.find(");\r\nvar time_weektotal = \"7,8\";\r\n"), std::string::npos) << js;
  const std::string json = WriteDailyTotalsJson(formats, entries, "cost", kSunday).str();
  EXPECT_EQ(json.rfind("\"cost_daily\" : [{\"date\": \"2030-4-28\",\"amount\": \"0,0\",\"damount\": 0.0}\r\n", 0), 0u)
      << json;
  EXPECT_NE(json.find("]\r\n, \"cost_weektotal\" : \"7,8\"\r\n"), std::string::npos) << json;
  // Saturday is the seventh day, counted from 1. With the flag set the index is -1, while the date
  // is still written.
  EXPECT_EQ(WriteActiveDateJs(false, kSunday + 6).str(),
            "var active_date = MakeDate(\"2030-5-4\");\r\nvar dayselix = 7;\r\n");
  EXPECT_EQ(WriteActiveDateJs(true, kSunday + 6).str(), "var active_date = MakeDate(\"2030-5-4\");\r\nvar dayselix = -1;\r\n");
}

class SpendingRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines are kept as level and text, so a test can compare the whole log.
    db.logCallback = [this](int level, const std::string& text) { logs.push_back(std::to_string(level) + " " + text); };
    root.id = 1;
    root.name = "Projects";
    parent.id = 2;
    parent.name = "Customers";
    parent.parent = &root;
    project.id = 3;
    project.name = "Web \"shop\" >";
    project.parent = &parent;
    fieldRoot.id = 10;
    fieldRoot.enabled = true;
    top.id = 11;
    top.name = "Travel";
    top.parent = &fieldRoot;
    top.enabled = true;
    leaf.id = 12;
    leaf.name = "Train";
    leaf.parent = &top;
    leaf.enabled = true;
  }
  // The entry list takes ownership of the entry, while the project stays a plain pointer to a
  // member of the fixture. The order of the custom values is the order in which the row writes
  // them.
  void Add(std::int64_t id, Project* onProject, std::vector<LogFieldData> customs) {
    auto entry = std::make_unique<Spending>();
    entry->id = id;
    entry->project = onProject;
    entry->date = kSunday + 1;
    entry->amount = 8;
    entry->user = 5;
    entry->customs = std::move(customs);
    entries.items.push_back(std::move(entry));
  }
  // A null node keeps the id 99, which stands for a stored category that no longer resolves; the
  // rows then show 0, not 99. The global qualifier is needed because this method hides the type of
  // the same name.
  LogFieldData Category(::Category* category) {
    LogFieldData value;
    value.datatype = 2;
    value.id = category ? category->id : 99;
    value.category = category;
    return value;
  }
  LogFieldData Number(double number) {
    LogFieldData value;
    value.datatype = 1;
    value.value = number;
    return value;
  }
  LogFieldData Text(const std::string& text) {
    LogFieldData value;
    value.datatype = 0;
    value.text = text;
    return value;
  }

  QuillbookDbConnection db;
  std::vector<std::string> logs;
  Project root, parent, project;
  ::Category fieldRoot, top, leaf;
  SpendingData entries;
};

TEST_F(SpendingRowsTest, RowsWithPathsOnlyWhereTheTreesDoNotShowTheNode) {
  // The entry without a project comes first on purpose: it has to be left out without leaving a
  // comma before the first row that is written.
  Add(7, nullptr, {});
  Add(8, &project, {Category(&leaf), Number(1.5), Text("a</script>")});
  Add(9, &project, {Category(nullptr), Number(0), Text("")});
  EXPECT_EQ(WriteSpendingRowsJs(db, entries, "datarows", "DataObjTime").str(),
            "var datarows = new Array(\r\n"
            "DataObjTime(8,\"2030-4-29\",{id:3},[{id:12},1.50,\"a\\x3C\\/script\\>\"],8.00,5)\r\n"
            ",DataObjTime(9,\"2030-4-29\",{id:3},[0,0.00,\"\"],8.00,5)\r\n"
            ");\r\n");
  // Comparing the whole log also shows that the unresolved category of entry 9 is not reported.
  EXPECT_EQ(logs, std::vector<std::string>({"2 Spending 7 has invalid project."}));

  // A disabled ancestor: the project and the category carry their paths.
  parent.enabled = false;
  // The project and the leaf category stay enabled themselves; one disabled ancestor is enough to
  // bring out the path. The path starts below the root, so "Projects" does not appear in it.
  top.enabled = false;
  // Drops entry 7 from the front and entry 9 from the back, which leaves only entry 8.
  entries.items.erase(entries.items.begin());
  entries.items.pop_back();
  EXPECT_EQ(WriteSpendingRowsJs(db, entries, "datarows", "DataObj").str(),
            "var datarows = new Array(\r\n"
            "DataObj(8,\"2030-4-29\",{id:3,disp:\"Customers \\\\ Web \\\"shop\\\" \\>\"},"
            "[{id:12,disp:\"Travel \\\\ Train\"},1.50,\"a\\x3C\\/script\\>\"],8.00,5)\r\n"
            ");\r\n");
  EXPECT_EQ(WriteSpendingRowsJson(db, entries, "datarows").str(),
            "\"datarows\" : [{\"id\": 8,\"date\": \"2030-4-29\",\"prj\": {\"id\": 3,\"disp\" :\"Customers \\\\ Web "
            "\\\"shop\\\" \\>\"},\"customs\": [{\"id\" :12,\"disp\": \"Travel \\\\ Train\"},1.50,\"a\\x3C\\/script\\>\"],"
            "\"amount\": 8.00,\"userid\": 5}\r\n]");
  SpendingData empty;
  EXPECT_EQ(WriteSpendingRowsJson(db, empty, "datarows_cost").str(), "\"datarows_cost\" : []");
}

class TreeArraysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Projects > A > A1 (disabled) > A1a, Projects > B "x" > B1 (disabled)
    Link(root, 1, "Projects", nullptr, true);
    Link(a, 2, "A", &root, true);
    Link(a1, 4, "A1", &a, false);
    Link(a1a, 5, "A1a", &a1, true);
    Link(b, 3, "B \"x\"", &root, true);
    Link(b1, 6, "B1", &b, false);
    db.rootProject = &root;
    // The second field is a copy with another id and datatype 0. It gets no array in any expected
    // output, since only the list field has a category tree.
    LogField list;
    list.id = 7;
    list.datatype = 2;
    list.spendingtype = 2;
    list.enabled = true;
    LogField text = list;
    text.id = 8;
    text.datatype = 0;
    db.enabledLogFields = {list, text};
    catRoot.id = 10;
    catRoot.enabled = true;
    travel.id = 11;
    travel.name = "Travel";
    travel.parent = &catRoot;
    travel.enabled = false;
    catRoot.children = {&travel};
    db.categoryRoots = {&catRoot};
    // Maps field 7 to position 0 in the category roots, where its tree is found.
    db.fieldRootIndex[7] = 0;
  }
  // Children are appended in call order and not sorted here, so the calls in SetUp decide the
  // order of the output. Linking the same node twice would list it twice.
  static void Link(Project& p, std::int64_t id, const char* name, Project* parent, bool enabled) {
    p.id = id;
    p.name = name;
    p.parent = parent;
    p.enabled = enabled;
    if (parent != nullptr) parent->sortedChildren.push_back(&p);
  }

  QuillbookDbConnection db;
  Project root, a, a1, a1a, b, b1;
  ::Category catRoot, travel;
};

// The flag asks for enabled nodes only. A1a is enabled itself but goes with its disabled parent
// A1, and the list field keeps an empty array once Travel is left out. The last argument selects
// the spending type: the field has type 2, so 1 drops its array, while 2 and -1 keep it.
TEST_F(TreeArraysTest, DisabledNodesLeaveWithTheirSubtrees) {
  EXPECT_EQ(WriteTreeArraysJs(db, true, -1).str(),
            "var tree_arrs = new Array;\r\n"
            "tree_arrs[0] = new Array(cat(\"A\",2)\r\n,cat(\"B \\\"x\\\"\",3)\r\n);\r\n"
            "tree_arrs[7] = new Array();\r\n");
  EXPECT_EQ(WriteTreeArraysJs(db, false, 1).str(),
            "var tree_arrs = new Array;\r\n"
            "tree_arrs[0] = new Array(cat(\"A\",2,new Array(\r\ncat(\"A1\",4,new Array(\r\ncat(\"A1a\",5)\r\n))\r\n))\r\n"
            ",cat(\"B \\\"x\\\"\",3,new Array(\r\ncat(\"B1\",6)\r\n))\r\n);\r\n");
  EXPECT_NE(WriteTreeArraysJs(db, false, 2).str().find("tree_arrs[7] = new Array(cat(\"Travel\",11)\r\n);\r\n"),
            std::string::npos);
}

// The status table reads its users' names through the connection it is
// given and writes dates and money as the formats say, whatever the settings.
class TimesheetStatusTest : public DbTest {};

TEST_F(TimesheetStatusTest, NamesFromTheConnectionFiguresInTheGivenFormats) {
  connection->ExecOrThrow("UPDATE users SET name='Ann <A>', email='' WHERE id=1");
  DisplayFormats formats;
  formats.dateFormat = DateFormatByIndex(4);  // dd.MM.yyyy
  formats.currencySymbol = "<EUR>";
  WeeklySpendingTotals totals;
  totals.from = kSunday;
  totals.weeks = 2;
  totals.users = {1};
  // The tables are allocated after the weeks and users are set and before any cell is written. The
  // first index is the user's position in the list, not the id, and the second is the week, so
  // [0][1] is user 1 in the second week.
  totals.AllocateTables();
  totals.time[0][1] = 7;
  totals.expenses[0][1] = 12;
  const std::string table = WriteTimesheetStatusTable(*connection, formats, totals).str();
  EXPECT_NE(table.find("<thead><tr><td>Week<td>Ann &lt;A&gt;</thead>"), std::string::npos) << table;
  // The row carries its Sunday in the attribute but shows the Monday, 29.04.2030. This week has no
  // figures and shows just 0h; the next one puts the money before the hours.
  EXPECT_NE(table.find("<tr date=\"2030-04-28\"><td>29.04.2030<td class=\"data\" userid=\"1\" >0h. "),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("<td>06.05.2030<td class=\"data\" userid=\"1\" >&lt;EUR&gt;12 + 7h. "), std::string::npos)
      << table;
}

}  // namespace
