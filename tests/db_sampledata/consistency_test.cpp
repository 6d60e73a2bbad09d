// The consistency check and repair of sheet states and project totals, and
// the upgrade of files older than version 141 that runs it.
#include "sampledata_fixture.h"

namespace {

class ConsistencyTest : public SampleDataTest {
 protected:
  // A small tree: root 1 > A > A1, root 1 > B; user1's entries in one week.
  void SetUp() override {
    SampleDataTest::SetUp();
    Exec("INSERT INTO projects(id,name,super,manager) VALUES(10,'A',1,1),(11,'A1',10,1),(12,'B',1,1)");
    // Week of Monday 40511: sheet accepted; week of 40518: no sheet.
    Exec("INSERT INTO spendingsheets(date,user,state) VALUES(40511,2,3)");
    // Entries 1 to 3 lie in the accepted week and carry its state 3; 4 and 5 have no sheet and
    // carry 0. Entry 5 is of type 3 and adds to no total.
    Exec("INSERT INTO spendings(id,project,date,amount,user,sheetstate,spendingtype) VALUES"
         "(1,11,40511,2.5,2,3,1),(2,11,40512.5,4,2,3,2),(3,10,40515,1,2,3,1),(4,12,40518,3,2,0,1),"
         "(5,12,40519,50,2,0,3)");
    // The totals are written by hand to match the entries: A1 has 2.5, A adds 1 for 3.5, and the
    // root adds B's 3 for 6.5. The tests rely on this starting point being consistent.
    Exec("UPDATE projects SET timespent=6.5, expenses=4 WHERE id=1");
    Exec("UPDATE projects SET timespent=3.5, expenses=4 WHERE id=10");
    Exec("UPDATE projects SET timespent=2.5, expenses=4 WHERE id=11");
    Exec("UPDATE projects SET timespent=3, expenses=0 WHERE id=12");
  }
  // CheckConsistency works inside the caller's transaction, so it is opened and committed here.
  // The first flag asks for the repair, the second for the report in the log.
  void Repair() {
    connection->BeginImmediate();
    connection->CheckConsistency(true, true);
    connection->ExecOrThrow("COMMIT TRANSACTION");
  }
  std::map<std::int64_t, std::pair<double, double>> Totals() {
    std::map<std::int64_t, std::pair<double, double>> totals;
    Statement rows(*connection, "SELECT id,timespent,expenses FROM projects");
    while (rows.Step()) totals[rows.ColumnInt64(0)] = {rows.ColumnDouble(1), rows.ColumnDouble(2)};
    return totals;
  }
  std::map<std::int64_t, int> SheetStates() {
    std::map<std::int64_t, int> states;
    Statement rows(*connection, "SELECT id,sheetstate FROM spendings");
    while (rows.Step()) states[rows.ColumnInt64(0)] = rows.ColumnInt(1);
    return states;
  }
};

TEST_F(ConsistencyTest, AConsistentDatabaseLogsNothing) {
  log.Clear();
  CheckOnly();
  // The text after << is evaluated only when the check fails, so [0] is never read from an empty
  // list.
  EXPECT_TRUE(log.AtMost(LOG_WARNING).empty()) << log.AtMost(LOG_WARNING)[0];
}

TEST_F(ConsistencyTest, DamageIsReportedThenRepaired) {
  // Wrong totals, a wrong sheet state of either kind of entry, an entry
  // whose project is gone, and a project whose manager row is gone.
  Exec("UPDATE projects SET timespent=99 WHERE id=11");
  Exec("UPDATE projects SET expenses=1 WHERE id=12");
  Exec("UPDATE spendings SET sheetstate=1 WHERE id IN (2,4)");
  // Its project is gone, so its 8 hours count nowhere, but its week has an accepted sheet and its
  // state 0 is therefore one of the errors.
  Exec("INSERT INTO spendings(id,project,date,amount,user,sheetstate,spendingtype) VALUES(6,999,40511,8,2,0,1)");
  Exec("INSERT INTO users(id,usr,accessor,manager) VALUES(50,'gone',50,1)");
  Exec("INSERT INTO projects(id,name,super,manager,timespent) VALUES(13,'A2',10,50,0)");
  Exec("INSERT INTO spendings(id,project,date,amount,user,sheetstate,spendingtype) VALUES(7,13,40511,1.5,2,3,1)");
  // Entry 7's 1.5 hours are added to the root and A, and below to A2 itself, so A2 stays
  // consistent and must not be reported.
  Exec("UPDATE projects SET timespent=timespent+1.5 WHERE id IN (1,10)");
  Exec("UPDATE projects SET timespent=1.5 WHERE id=13");
  Exec("DELETE FROM users WHERE id=50");
  // Taken after the damage, to show that a check without repair finds the errors but writes
  // nothing.
  const auto damagedTotals = Totals();
  const auto damagedStates = SheetStates();

  log.Clear();
  CheckOnly();
  EXPECT_EQ(Totals(), damagedTotals);
  EXPECT_EQ(SheetStates(), damagedStates);
  EXPECT_TRUE(log.Contains("A1 Timespent calc: 2.5 db: 99 Expenses calc: 4 db: 4", LOG_ERROR));
  EXPECT_TRUE(log.Contains("B Timespent calc: 3 db: 3 Expenses calc: 0 db: 1", LOG_ERROR));
  EXPECT_TRUE(log.Contains(
      "Sheet state does not match\r\nsptype: 2 id: 2 2010-11-30 12:00:00 2010-11-29 sh:3 != sp:1 user:2", LOG_ERROR));
  EXPECT_TRUE(log.Contains("Sheet state does not match\r\nsptype: 1 id: 6 2010-11-29 2010-11-29 sh:3 != sp:0 user:2",
                           LOG_ERROR));
  // Entries 2, 4 and 6 (its week is accepted), projects A1 and B.
  EXPECT_TRUE(log.Contains("Number of errors: 5", LOG_ERROR));
  EXPECT_FALSE(log.Contains("A2 Timespent"));

  log.Clear();
  Repair();
  EXPECT_TRUE(log.Contains("Number of corrected errors: 5", LOG_ERROR));
  // The root's 8 is 2.5 + 1 + 3 + 1.5 and does not include entry 6. A is 2.5 + 1 + 1.5 = 5.
  const std::map<std::int64_t, std::pair<double, double>> expected = {
      {1, {8, 4}}, {10, {5, 4}}, {11, {2.5, 4}}, {12, {3, 0}}, {13, {1.5, 0}}};
  EXPECT_EQ(Totals(), expected);
  // Entries 2 and 6 take state 3 from their week's sheet; entry 4 goes back to 0 because its week
  // has none.
  const std::map<std::int64_t, int> states = {{1, 3}, {2, 3}, {3, 3}, {4, 0}, {5, 0}, {6, 3}, {7, 3}};
  EXPECT_EQ(SheetStates(), states);

  // Only the missing manager is still told (by the project loader).
  log.Clear();
  CheckOnly();
  for (const std::string& line : log.Errors()) {
    EXPECT_NE(line.find("names the missing manager 50"), std::string::npos) << line;
  }
}

TEST_F(ConsistencyTest, SumsInAnotherOrderAreNotADifference) {
  // In binary floating point 0.1 + 0.2 is not exactly 0.3, so an exact comparison with the stored
  // 0.3 and 4.3 would report B and the root.
  Exec("INSERT INTO spendings(project,date,amount,user,sheetstate,spendingtype) VALUES"
       "(12,40518,0.1,2,0,2),(12,40518,0.2,2,0,2)");
  Exec("UPDATE projects SET expenses=4.3 WHERE id=1");
  Exec("UPDATE projects SET expenses=0.3 WHERE id=12");
  log.Clear();
  CheckOnly();
  EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];
  // A real difference, however small against the total, still counts.
  Exec("UPDATE projects SET expenses=0.3001 WHERE id=12");
  CheckOnly();
  // Just one error: the root is compared with the sum of the entries, not with B's stored total,
  // so B's wrong figure does not spread upwards.
  EXPECT_TRUE(log.Contains("Number of errors: 1", LOG_ERROR));
}

TEST_F(ConsistencyTest, RunsWithEveryRightAndGivesThemBack) {
  Exec("UPDATE projects SET timespent=0 WHERE id=11");
  // The recount has to see every project and figure whoever is logged in. It raises the internal
  // flag for that and must put it back, or this user would keep the extra rights.
  connection->currentUser = &user1;  // may not see the figures
  ASSERT_FALSE(connection->internal);
  Repair();
  EXPECT_FALSE(connection->internal);
  EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT timespent FROM projects WHERE id=11"), 2.5);

  // Also when the check fails half-way.
  Exec("DROP TABLE spendingsheets");
  connection->BeginImmediate();
  EXPECT_THROW(connection->CheckConsistency(true, true), EDatabase);
  // The exception leaves the transaction open, and ending it is up to the caller.
  connection->Rollback();
  EXPECT_FALSE(connection->internal);
}

TEST_F(ConsistencyTest, WithoutReportNothingIsLogged) {
  Exec("UPDATE projects SET timespent=0");
  log.Clear();
  connection->BeginImmediate();
  // Repairs without reporting: the log stays empty although the totals are corrected.
  connection->CheckConsistency(true, false);
  connection->ExecOrThrow("COMMIT TRANSACTION");
  EXPECT_TRUE(log.Errors().empty());
  EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT timespent FROM projects WHERE id=1"), 6.5);
}

TEST_F(ConsistencyTest, UpgradeBelow141RepairsAndReports) {
  // A missing or unreadable version counts as 140, so all three cases take the same upgrade path.
  const struct {
    const char* name;
    const char* version;
  } cases[] = {
      {"no version row", "DELETE FROM configs WHERE name='Version'"},
      {"version 140", "UPDATE configs SET value='140' WHERE name='Version'"},
      {"version not a number", "UPDATE configs SET value='x' WHERE name='Version'"},
  };
  for (const auto& c : cases) {
    // Damaged anew in each pass, because the upgrade of the previous pass has repaired everything
    // and written the version row back.
    Exec("UPDATE projects SET timespent=0, expenses=0");
    Exec("UPDATE spendings SET sheetstate=2 WHERE id=1");
    Exec(c.version);
    // The old connection is closed first; the upgrade runs while the file is opened again.
    connection.reset();
    log.Clear();
    connection = OpenConnection();
    ASSERT_TRUE(connection->open) << c.name;
    EXPECT_TRUE(log.Contains("Upgrading database from version 140 to 144", LOG_INFO)) << c.name;
    // Entry 1, and the totals of the root, A, A1 and B.
    EXPECT_TRUE(log.Contains("Number of corrected errors: 5", LOG_ERROR)) << c.name;
    EXPECT_EQ(Count("SELECT value FROM configs WHERE name='Version'"), 144) << c.name;
    EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT timespent FROM projects WHERE id=1"), 6.5) << c.name;
    EXPECT_EQ(Count("SELECT sheetstate FROM spendings WHERE id=1"), 3) << c.name;
    EXPECT_FALSE(connection->internal) << c.name;
  }
}

TEST_F(ConsistencyTest, AFailedUpgradeLeavesTheFileAsItWas) {
  Exec("UPDATE projects SET timespent=0");
  Exec("DELETE FROM configs WHERE name='Version'");
  // The check reads sheetstate, so renaming the column makes the upgrade fail part-way.
  Exec("ALTER TABLE spendings RENAME COLUMN sheetstate TO oldstate");
  connection.reset();
  log.Clear();
  connection = OpenConnection();
  EXPECT_TRUE(log.Contains("DBError", LOG_ERROR));
  // A connection left on the old schema is not handed out.
  EXPECT_FALSE(connection->open);
  connection.reset();
  QuillbookDbConnection file;
  // Opened directly through SQLite, because OpenConnection would try the upgrade again. The
  // version row is still missing and the total still 0, so nothing of the failed attempt was kept.
  ASSERT_EQ(sqlite3_open_v2(dbPath.c_str(), &file.db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  file.open = true;
  EXPECT_EQ(file.QueryInt64("SELECT COUNT(*) FROM configs WHERE name='Version'"), 0);
  EXPECT_DOUBLE_EQ(file.QueryDouble("SELECT timespent FROM projects WHERE id=1"), 0);
}

}  // namespace
