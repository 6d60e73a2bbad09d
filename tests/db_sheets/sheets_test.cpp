// Weekly time sheets: week keys, who may change a sheet's state, and the
// state copied into the entries of the week.
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "common/clock.h"
#include "tests/db_identity/identity_fixture.h"

namespace {

class SheetsTest : public IdentityTest {
 protected:
  void SetUp() override {
    IdentityTest::SetUp();
    ids["admin"] = 1;
    ids["mgr"] = AddUser("mgr");
    ids["owner"] = AddUser("owner", ids["mgr"]);
    ids["other"] = AddUser("other");
    ids["approver"] = AddUser("approver");
    GrantProject(1, UserAccessor(ids["approver"]), 0x800, 1);
    ids["clerk"] = AddUser("clerk");
    Grant(1, 0x10, UserAccessor(ids["clerk"]));
    ids["editor"] = AddUser("editor");
    GrantProject(1, UserAccessor(ids["editor"]), 0x10, 1);
    ids["selfm"] = AddUser("selfm");
    Exec("UPDATE users SET manager=id WHERE id=" + std::to_string(ids["selfm"]));
  }

  // A stored sheet row in the given state.
  void StoreSheet(std::int64_t user, double date, int state) {
    Exec("INSERT INTO spendingsheets(date,user,state,note,changed) VALUES(" + std::to_string(date) + "," +
         std::to_string(user) + "," + std::to_string(state) + ",'before',0)");
  }
  // The id of an entry of the user on the root project.
  std::int64_t AddEntry(std::int64_t user, double date, int sheetstate = 0) {
    Statement insert(*connection,
                     "INSERT INTO spendings(project,date,amount,user,spendingtype,sheetstate) VALUES(1,?1,1,?2,1,?3)");
    insert.BindDouble(1, date).BindInt64(2, user).BindInt64(3, sheetstate).Execute();
    return connection->LastInsertRowId();
  }
  int EntryState(std::int64_t id) { return static_cast<int>(Count("SELECT sheetstate FROM spendings WHERE id=" + std::to_string(id))); }
  std::int64_t SheetRows(std::int64_t user) {
    return Count("SELECT COUNT(*) FROM spendingsheets WHERE user=" + std::to_string(user));
  }
  // The state stored under the week key, -1 without a row.
  int StoredState(std::int64_t user, double weekKey) {
    Statement row(*connection, "SELECT state FROM spendingsheets WHERE user=?1 AND date=?2");
    row.BindInt64(1, user).BindDouble(2, weekKey);
    return row.Step() ? row.ColumnInt(0) : -1;
  }

  std::map<std::string, std::int64_t> ids;
  // Monday 2026-12-14; its week runs from Sunday m - 1 to Saturday m + 5.
  const double m = EncodeDate(2026, 12, 14);
};

TEST_F(SheetsTest, WeekKeyIsTheMondayOfTheSundayToSaturdayWeek) {
  struct Case {
    double day;
    double key;
  } cases[] = {
      {m - 1, m},         // Sunday opens the week of the following Monday
      {m - 1 + 0.99, m},  // late on that Sunday
      {m, m},
      {m + 2.5, m},
      {m + 5, m},  // Saturday
      {m + 5.75, m},
      {m + 6, m + 7},   // next Sunday
      {m - 2, m - 7},   // the Saturday before
      {1, 2},           // day 1 (1899-12-31) is a Sunday
      {0, -5},          // day 0 is a Saturday
  };
  for (const Case& c : cases) EXPECT_EQ(QuillbookDbConnection::WeekKey(c.day), c.key) << "day " << c.day;
  EXPECT_THROW(QuillbookDbConnection::WeekKey(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(QuillbookDbConnection::WeekKey(1e12), EConvertError);
}

// Every state change by every kind of actor on the sheet of "owner", whose
// manager is "mgr": the result code, the state stored and the state of the
// owner's entry in that week afterwards.
TEST_F(SheetsTest, TransitionsByActor) {
  struct Case {
    const char* actor;
    int from;  // 0 means: no sheet row yet
    int to;
    int code;
  } cases[] = {
      // submit and withdraw: the owner, or part-1 0x10; the manager is not enough
      {"owner", 0, 1, 0}, {"clerk", 0, 1, 0}, {"admin", 0, 1, 0}, {"mgr", 0, 1, 8},
      {"approver", 0, 1, 8}, {"other", 0, 1, 8},
      {"owner", 1, 0, 0}, {"clerk", 1, 0, 0}, {"mgr", 1, 0, 8}, {"other", 1, 0, 8},
      // submit a declined sheet again: the owner or an approver
      {"owner", 2, 1, 0}, {"mgr", 2, 1, 0}, {"approver", 2, 1, 0}, {"clerk", 2, 1, 0}, {"other", 2, 1, 8},
      // decline, accept, reopen: the manager or 0x800 on the root project
      {"mgr", 1, 2, 0}, {"approver", 1, 2, 0}, {"owner", 1, 2, 8}, {"clerk", 1, 2, 8}, {"other", 1, 2, 8},
      {"mgr", 1, 3, 0}, {"approver", 1, 3, 0}, {"owner", 1, 3, 8}, {"editor", 1, 3, 8}, {"other", 1, 3, 8},
      {"mgr", 3, 1, 0}, {"approver", 3, 1, 0}, {"owner", 3, 1, 8}, {"other", 3, 1, 8},
      // everything else, the unchanged state included: 0x10 on the root project
      {"owner", 3, 0, 8}, {"mgr", 3, 0, 8}, {"approver", 3, 0, 8}, {"editor", 3, 0, 0}, {"admin", 3, 0, 0},
      {"mgr", 0, 3, 8}, {"owner", 0, 3, 8}, {"editor", 0, 3, 0},
      {"mgr", 2, 3, 8}, {"editor", 2, 3, 0},
      {"owner", 1, 1, 8}, {"mgr", 1, 1, 8}, {"editor", 1, 1, 0},
      {"owner", 0, 0, 8}, {"editor", 0, 0, 0},
  };
  const std::int64_t owner = ids["owner"];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.actor) + " " + std::to_string(c.from) + " -> " + std::to_string(c.to));
    connection->currentUser = &admin;
    Exec("DELETE FROM spendingsheets");
    Exec("DELETE FROM spendings");
    if (c.from != 0) StoreSheet(owner, m, c.from);
    const std::int64_t entry = AddEntry(owner, m + 1, c.from);
    ActAs(ids[c.actor]);

    EXPECT_EQ(connection->SetSheetState(owner, m + 1, c.to, "n"), c.code);

    const int expected = c.code == 0 ? c.to : c.from;
    const int stored = StoredState(owner, m);
    EXPECT_EQ(stored, c.code == 0 || c.from != 0 ? expected : -1);
    EXPECT_EQ(EntryState(entry), expected);
    EXPECT_EQ(SheetRows(owner), c.code == 0 || c.from != 0 ? 1 : 0);
  }
}

TEST_F(SheetsTest, NobodyApprovesTheirOwnSheetThroughBeingTheirOwnManager) {
  const std::int64_t selfm = ids["selfm"];
  ActAs(selfm);
  EXPECT_EQ(connection->SetSheetState(selfm, m, 1, ""), 0);
  EXPECT_EQ(connection->SetSheetState(selfm, m, 3, ""), 8);
  EXPECT_EQ(connection->SetSheetState(selfm, m, 2, ""), 8);
  EXPECT_EQ(StoredState(selfm, m), 1);
  // The super administrator is its own manager too, and approves through its rights.
  ActAs(1);
  EXPECT_EQ(connection->SetSheetState(selfm, m, 3, ""), 0);
  EXPECT_EQ(connection->SetSheetState(1, m, 1, ""), 0);
  EXPECT_EQ(connection->SetSheetState(1, m, 3, ""), 0);
  EXPECT_EQ(StoredState(1, m), 3);
}

TEST_F(SheetsTest, StateGoesIntoTheEntriesOfTheSundayToSaturdayWeekOnly) {
  const std::int64_t owner = ids["owner"];
  const std::int64_t saturdayBefore = AddEntry(owner, m - 2 + 0.5);
  const std::int64_t sunday = AddEntry(owner, m - 1);
  const std::int64_t monday = AddEntry(owner, m + 0.25);
  const std::int64_t saturdayNight = AddEntry(owner, m + 5.99);
  const std::int64_t nextSunday = AddEntry(owner, m + 6);
  const std::int64_t otherUsers = AddEntry(ids["other"], m + 2);
  ScopedTestClock clock(m + 3.5);

  // Named by its Thursday, the week's sheet is still stored under its Monday.
  ActAs(owner);
  ASSERT_EQ(connection->SetSheetState(owner, m + 3, 1, "done"), 0);
  EXPECT_EQ(SheetRows(owner), 1);
  EXPECT_EQ(StoredState(owner, m), 1);
  EXPECT_EQ(connection->QueryDouble("SELECT changed FROM spendingsheets"), m + 3.5);
  for (std::int64_t id : {sunday, monday, saturdayNight}) EXPECT_EQ(EntryState(id), 1) << id;
  for (std::int64_t id : {saturdayBefore, nextSunday, otherUsers}) EXPECT_EQ(EntryState(id), 0) << id;

  // The manager names the week by its Saturday: the same sheet.
  ActAs(ids["mgr"]);
  ASSERT_EQ(connection->SetSheetState(owner, m + 5, 3, "ok"), 0);
  EXPECT_EQ(SheetRows(owner), 1);
  std::uint8_t state = 0;
  EXPECT_NE(connection->FindWeekSheet(owner, m - 1, state), -1);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM spendingsheets WHERE note='ok'"), 1);
  for (std::int64_t id : {sunday, monday, saturdayNight}) EXPECT_EQ(EntryState(id), 3) << id;
  for (std::int64_t id : {saturdayBefore, nextSunday, otherUsers}) EXPECT_EQ(EntryState(id), 0) << id;
}

TEST_F(SheetsTest, BadStateOrDateIsRefusedWithNothingWritten) {
  const std::int64_t owner = ids["owner"];
  const std::int64_t entry = AddEntry(owner, m);
  for (int state : {4, 255, -1, 257})
    EXPECT_EQ(connection->SetSheetState(owner, m, state, ""), 306) << state;
  EXPECT_EQ(connection->SetSheetState(owner, std::numeric_limits<double>::quiet_NaN(), 1, ""), 306);
  EXPECT_EQ(connection->SetSheetState(owner, 1e15, 1, ""), 306);
  EXPECT_EQ(SheetRows(owner), 0);
  EXPECT_EQ(EntryState(entry), 0);
}

TEST_F(SheetsTest, FindWeekSheetLeavesTheStateAloneWithoutASheet) {
  std::uint8_t state = 2;
  EXPECT_EQ(connection->FindWeekSheet(ids["owner"], m, state), -1);
  EXPECT_EQ(state, 2);
}

TEST_F(SheetsTest, ReminderMarkIsKeptByALaterSubmit) {
  const std::int64_t owner = ids["owner"];
  SpendingSheet mark;
  mark.date = m + 2;  // any day of the week
  mark.user = owner;
  mark.email = 1;
  mark.emaildate = m + 8;
  mark.changed = m + 8;
  ASSERT_EQ(connection->SaveSheetEmailMark(mark), 0);
  EXPECT_EQ(StoredState(owner, m), 0);
  EXPECT_EQ(Count("SELECT email FROM spendingsheets WHERE user=" + std::to_string(owner)), 1);

  ActAs(owner);
  ASSERT_EQ(connection->SetSheetState(owner, m, 1, ""), 0);
  EXPECT_EQ(SheetRows(owner), 1);
  SpendingSheet loaded;
  ASSERT_EQ(connection->TryLoadWeekSheet(owner, m + 4, loaded), 0);
  EXPECT_NE(loaded.id, -1);
  EXPECT_EQ(loaded.state, 1);
  EXPECT_EQ(loaded.email, 1);
  EXPECT_EQ(loaded.user, owner);

  // A stored sheet gets only its mark changed.
  loaded.email = 0;
  loaded.emaildate = m + 9;
  loaded.state = 0;
  ASSERT_EQ(connection->SaveSheetEmailMark(loaded), 0);
  EXPECT_EQ(StoredState(owner, m), 1);
  EXPECT_EQ(Count("SELECT email FROM spendingsheets WHERE user=" + std::to_string(owner)), 0);
  EXPECT_EQ(connection->QueryDouble("SELECT emaildate FROM spendingsheets"), m + 9);
}

TEST_F(SheetsTest, TryLoadWeekSheetWithoutASheetLeavesTheRecord) {
  SpendingSheet sheet;
  sheet.note = "untouched";
  EXPECT_EQ(connection->TryLoadWeekSheet(ids["owner"], m, sheet), 0);
  EXPECT_EQ(sheet.id, -1);
  EXPECT_EQ(sheet.note, "untouched");
  EXPECT_EQ(sheet.user, -1);
}

TEST_F(SheetsTest, ListSpendingSheetsIncludesBothEnds) {
  const std::int64_t owner = ids["owner"];
  for (double key : {m - 7, m, m + 7, m + 14, m + 21}) StoreSheet(owner, key, 1);
  StoreSheet(ids["other"], m, 2);
  SpendingSheetsData data;
  data.user = owner;
  data.from = m;
  data.to = m + 14;
  connection->ListSpendingSheets(data);
  ASSERT_EQ(data.sheets.size(), 3u);
  std::set<double> dates;
  for (const SpendingSheet& sheet : data.sheets) {
    dates.insert(sheet.date);
    EXPECT_EQ(sheet.user, owner);
    EXPECT_EQ(sheet.state, 1);
    EXPECT_EQ(sheet.note, "before");
  }
  EXPECT_EQ(dates, (std::set<double>{m, m + 7, m + 14}));
  // Appends.
  connection->ListSpendingSheets(data);
  EXPECT_EQ(data.sheets.size(), 6u);
}

}  // namespace
