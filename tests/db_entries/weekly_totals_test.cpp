// Weekly sums and sheet states per user, and one user's entries of a week.
#include "entries_fixture.h"

namespace {

// Checks how time and cost entries are summed into one row per listed user and one column per
// week, how sheet states land in the same grid, and how a single user's week is listed. Rows go in
// through Entry and Sheet. Load then runs LoadWeeklyTotals first, because LoadUsersSheetStates
// only fills tables that already exist. The second fixture lays out entries around one Wednesday
// and turns a refusal into its code, so that a table of cases can compare results.
class WeeklyTotalsTest : public EntriesTest {
 protected:
  // Day zero of the ranges below. Dates count in days with the time of day as the fraction, so an
  // entry's column is the whole part of (date - s) / 7.
  static constexpr double s = kSunday;

  // The end day is inclusive and is given apart from the number of weeks. For 15 full weeks it is
  // s + 104, since 14 * 7 + 6 = 104.
  WeeklySpendingTotals Totals(std::vector<std::int64_t> users, int weeks, double to) {
    WeeklySpendingTotals totals;
    totals.from = s;
    totals.to = to;
    totals.users = std::move(users);
    totals.weeks = weeks;
    return totals;
  }
  void Load(WeeklySpendingTotals& totals) {
    connection->LoadWeeklyTotals(totals);
    connection->LoadUsersSheetStates(totals);
  }
};

TEST_F(WeeklyTotalsTest, SumsAndStatesLandInTheirWeek) {
  Entry(2, a, s + 2, 2);
  // 104 / 7 gives column 14, the last of 15, on the very day the range ends.
  Entry(2, a, s + 104, 3);          // the fifteenth Saturday
  Entry(2, b, s + 7, 50, 2);        // cost, second week
  // 13.75 / 7 is still below 2, so the fraction must not push this entry into column 2.
  Entry(2, b, s + 13.75, 1);        // the evening of the second Saturday
  Entry(2, b, s + 105, 7);          // after the range
  Entry(2, b, s - 0.25, 7);         // before it
  Entry(2, b, s + 3, 9, 3);         // no entry type: counts nowhere
  Entry(worker, a, s + 2, 4);       // not listed
  Entry(boss, a, s + 20, 1.5);
  Sheet(2, s + 8, 3);               // the Monday of the second week
  Sheet(boss, s + 1, 1);
  Sheet(worker, s + 1, 2);
  WeeklySpendingTotals totals = Totals({2, boss}, 15, s + 104);
  Load(totals);

  ASSERT_EQ(totals.time.size(), 2u);
  ASSERT_EQ(totals.time[0].size(), 15u);
  std::vector<double> time(15, 0.0), expenses(15, 0.0), bossTime(15, 0.0);
  // Column 1 holds both kinds apart: 1 in time from day 13.75 and 50 in expenses from day 7. The
  // boss's day 20 falls in column 2.
  time[0] = 2, time[1] = 1, time[14] = 3, expenses[1] = 50, bossTime[2] = 1.5;
  EXPECT_EQ(totals.time[0], time);
  EXPECT_EQ(totals.expenses[0], expenses);
  EXPECT_EQ(totals.time[1], bossTime);
  EXPECT_EQ(totals.expenses[1], std::vector<double>(15, 0.0));
  std::vector<std::uint8_t> states(15, 0), bossStates(15, 0);
  states[1] = 3, bossStates[0] = 1;
  EXPECT_EQ(totals.states[0], states);
  EXPECT_EQ(totals.states[1], bossStates);

  // A second load starts from zero.
  Load(totals);
  EXPECT_EQ(totals.time[0], time);
  EXPECT_EQ(totals.states[0], states);
}

// Both rows are allocated, but the sums for a user id go to one row only, the later one. The
// amount 2 is neither doubled nor split.
TEST_F(WeeklyTotalsTest, ARepeatedUserCountsInItsLastRow) {
  Entry(2, a, s + 2, 2);
  WeeklySpendingTotals totals = Totals({2, 2}, 1, s + 6);
  Load(totals);
  EXPECT_EQ(totals.time[0][0], 0);
  EXPECT_EQ(totals.time[1][0], 2);
}

TEST_F(WeeklyTotalsTest, NoUsersReadsNothing) {
  Entry(2, a, s + 2, 2);
  WeeklySpendingTotals totals = Totals({}, 3, s + 20);
  Load(totals);
  EXPECT_TRUE(totals.time.empty());
  EXPECT_TRUE(totals.states.empty());
}

TEST_F(WeeklyTotalsTest, DaysBeyondTheWeeksAreSkipped) {
  // A range wider than the weeks: the rows outside the tables are left out
  // rather than written past them.
  Entry(2, a, s + 2, 2);
  // Both dates lie before the end of the range, so only the column check drops them: 15 / 7 gives
  // column 2 and 300 / 7 gives 42, while the table has columns 0 and 1.
  Entry(2, a, s + 15, 4);
  Entry(2, a, s + 300, 5);
  Sheet(2, s + 15, 3);
  Sheet(2, s + 295, 3);
  WeeklySpendingTotals totals = Totals({2}, 2, s + 400);
  Load(totals);
  EXPECT_EQ(totals.time[0], (std::vector<double>{2, 0}));
  EXPECT_EQ(totals.states[0], (std::vector<std::uint8_t>{0, 0}));

  // Sheet states on a record whose tables were never allocated.
  WeeklySpendingTotals bare = Totals({2}, 2, s + 13);
  EXPECT_NO_THROW(connection->LoadUsersSheetStates(bare));
  EXPECT_TRUE(bare.states.empty());
}

class UserWeekTest : public EntriesTest {
 protected:
  // The listing gets a day in the middle of the week and has to find the bounds itself: Sunday is
  // 3 days back, Saturday 3 days ahead.
  static constexpr double wednesday = kMonday + 2;

  void SetUp() override {
    EntriesTest::SetUp();
    // Saturday is stored before Monday, so the order of insertion differs from the order by date
    // that the listing must return.
    sunday = Entry(worker, a, wednesday - 3, 1);
    saturday = Entry(worker, a, wednesday + 3.75, 1);
    monday = Entry(worker, b, wednesday - 2, 1);
    Entry(worker, a, wednesday - 3.01, 1);  // the Saturday before
    Entry(worker, a, wednesday + 4, 1);     // the next Sunday
    Entry(worker, a, wednesday, 5, 2);      // a cost entry
    Entry(boss, a, wednesday, 1);
  }
  // The worker's time entries of the week, as the given user sees them.
  int List(std::int64_t actor, std::int64_t userId, SpendingData& data) {
    // The user is switched before the projects are loaded and the list is read, so a test must
    // store its grants before it calls this method.
    ActAs(actor);
    connection->LoadProjects(false);
    data.userId = userId;
    try {
      connection->ListUserSpendings(data, wednesday, 1);
      return 0;
    } catch (const EQuillbook& e) {
      return e.code;
    }
  }

  std::int64_t sunday = 0, saturday = 0, monday = 0;
};

TEST_F(UserWeekTest, TheWeekFromSundayToSaturdayDateAscending) {
  SpendingData data;
  // Values left in the record from earlier use: the call has to replace the sort key and the
  // total, not honour them.
  data.sortKey = "amount";
  data.total = 9;
  ASSERT_EQ(List(worker, -1, data), 0);
  EXPECT_EQ(Ids(data), (std::vector<std::int64_t>{sunday, monday, saturday}));
  EXPECT_EQ(data.total, 0);
  EXPECT_EQ(data.sortKey, "date");
  EXPECT_EQ(data.sortDir, 1);
  EXPECT_EQ(data.spendingtype, 1);
  ASSERT_NE(data.items[1]->project, nullptr);
  EXPECT_EQ(data.items[1]->project->id, b);
}

TEST_F(UserWeekTest, AnotherUsersWeekNeedsTheRightOnTheRoot) {
  const std::int64_t stranger = AddUser("stranger");
  // A userId of -1 means the current user and needs no right. With an explicit id the user's
  // manager needs 0x1 on project 1, and anyone else needs 0x1 and 0x400 together, even for their
  // own id. Code 8 is the refusal.
  const struct {
    std::string name;
    std::int64_t actor, userId;
    std::int32_t grant;
    int expected;
  } cases[] = {
      {"own week, no right", worker, -1, 0, 0},
      {"own id, no right: tested like any id", worker, worker, 0, 8},
      {"own id with 0x401", worker, worker, 0x401, 0},
      {"the manager with 0x1", boss, worker, 0x1, 0},
      {"the manager without a right", boss, worker, 0, 8},
      {"not the manager, 0x1 only", stranger, worker, 0x1, 8},
      {"not the manager, 0x400 only", stranger, worker, 0x400, 8},
      {"not the manager, 0x401", stranger, worker, 0x401, 0},
      {"nobody's id counts as not managed", boss, 777, 0x1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case granted, so that each case is judged by its own grant alone.
    Exec("DELETE FROM projectaccess WHERE accessor<>2");
    if (c.grant != 0) GrantProject(1, UserAccessor(c.actor), c.grant, 1);
    SpendingData data;
    EXPECT_EQ(List(c.actor, c.userId, data), c.expected);
    if (c.expected == 0 && c.userId != 777) {
      EXPECT_EQ(Ids(data), (std::vector<std::int64_t>{sunday, monday, saturday}));
    }
    if (c.expected != 0) {
      EXPECT_TRUE(data.items.empty());
    }
  }
}

}  // namespace
