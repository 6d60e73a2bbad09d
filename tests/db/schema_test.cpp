// The schema upgrade from older files and the column operations.
#include "db_test_support.h"

namespace {

// Gives one string per index, its name, a colon and its CREATE text, sorted by name. Two results
// are therefore equal only if the definitions match as well as the names, which is how the column
// drop test compares the state before and after.
std::vector<std::string> IndexesOf(QuillbookDbConnection& c, const std::string& table) {
  std::vector<std::string> result;
  // SQLite makes indexes of its own for UNIQUE and PRIMARY KEY constraints and stores no sql text
  // for them. They are left out here, so the constraints need a check of their own.
  Statement s(c, "SELECT name || ':' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND tbl_name=? "
                 "ORDER BY name");
  s.BindText(1, table);
  while (s.Step()) result.push_back(s.ColumnText(0));
  return result;
}

}  // namespace

// The cases work backwards: a current file is made, the setup takes away what the older version
// lacked and lowers the stored version, and the next opening has to bring it all back. A last
// opening then shows that the upgrade does not run twice.
TEST_F(DbTest, UpgradeFromOlderVersions) {
  const struct {
    const char* name;
    const char* setup;
    // Must be the same number that the setup writes into the Version row, because it is looked for
    // in the log line of the upgrade.
    int fromVersion;
  } cases[] = {
      {"143 without the tree version and the date index",
       "DROP TABLE treeversion; DROP TRIGGER treeversion_project_update; DROP INDEX spendings_date; "
       "UPDATE configs SET value='143' WHERE name='Version';",
       143},
      {"142 without the queue", "DROP TABLE emailqueue; UPDATE configs SET value='142' WHERE name='Version';", 142},
      // A file that already has the queue table must not fail the upgrade for ever.
      {"142 with the queue", "UPDATE configs SET value='142' WHERE name='Version';", 142},
      {"141 without the sheet columns",
       "ALTER TABLE spendingsheets DROP COLUMN email; ALTER TABLE spendingsheets DROP COLUMN emaildate; "
       "DROP TABLE emailqueue; UPDATE configs SET value='141' WHERE name='Version';",
       141},
      {"141 with the sheet columns", "DROP TABLE emailqueue; UPDATE configs SET value='141' WHERE name='Version';",
       141},
  };
  for (const auto& c : cases) {
    // The connection is closed before its file is removed. The opening after that makes a new
    // file, so what one case dropped is not missing in the next.
    connection.reset();
    std::filesystem::remove(dbPath);
    connection = OpenConnection();
    ASSERT_EQ(connection->Exec(c.setup), SQLITE_OK) << c.name;
    // The lowered version takes effect at the next opening, so this connection has to go first.
    // Clearing the log leaves the lines of the upgrade alone in it.
    connection.reset();
    log.Clear();

    connection = OpenConnection();
    ASSERT_TRUE(connection->open) << c.name;
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.Errors().empty()) << c.name << ": " << log.Errors().front();
    EXPECT_TRUE(log.Contains("Upgrading database from version " + std::to_string(c.fromVersion) + " to 144",
                             LOG_INFO))
        << c.name;
    // An upgrade that inserted a new Version row instead of changing the old one would leave two
    // here.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='Version'"), 1) << c.name;
    EXPECT_EQ(Count("SELECT CAST(value AS INTEGER) FROM configs WHERE name='Version'"), 144) << c.name;
    EXPECT_TRUE(connection->ColumnExists("spendingsheets", "email")) << c.name;
    EXPECT_TRUE(connection->ColumnExists("spendingsheets", "emaildate")) << c.name;
    EXPECT_TRUE(connection->ColumnExists("emailqueue", "addressees")) << c.name;
    // The tree version counts a change of the tree, not one of the totals.
    const std::int64_t version = Count("SELECT n FROM treeversion");
    ASSERT_EQ(connection->Exec("UPDATE projects SET timespent=timespent+1"), SQLITE_OK);
    EXPECT_EQ(Count("SELECT n FROM treeversion"), version) << c.name;
    // The same rows are updated as before and only the column differs, so the step from version to
    // version + 1 comes from the name.
    ASSERT_EQ(connection->Exec("UPDATE projects SET name=name||'x'"), SQLITE_OK);
    EXPECT_EQ(Count("SELECT n FROM treeversion"), version + 1) << c.name;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name='spendings_date'"), 1) << c.name;

    // The file now says 144. The search text stops before the numbers, so an upgrade line from
    // whatever version would be found.
    connection.reset();
    log.Clear();
    connection = OpenConnection();
    EXPECT_FALSE(log.Contains("Upgrading database")) << c.name;
  }
}

// SQLite ignores letter case in column names, so refusing "Email" is a rule of ColumnExists
// itself. "mail" would be found by a search for a part of the name, and an unknown table gives
// false instead of an exception.
TEST_F(DbTest, ColumnExistsComparesTheExactName) {
  EXPECT_TRUE(connection->ColumnExists("spendingsheets", "email"));
  EXPECT_FALSE(connection->ColumnExists("spendingsheets", "Email"));
  EXPECT_FALSE(connection->ColumnExists("spendingsheets", "mail"));
  EXPECT_FALSE(connection->ColumnExists("nosuchtable", "email"));
}

// The second call finds the column and does nothing. AddColumn makes no such check, so the same
// name ends there in the database's duplicate column error.
TEST_F(DbTest, AddColumnIfMissingAddsOnce) {
  connection->AddColumnIfMissing("spendings", "custom7", "NUMERIC");
  connection->AddColumnIfMissing("spendings", "custom7", "NUMERIC");
  EXPECT_TRUE(connection->ColumnExists("spendings", "custom7"));
  EXPECT_THROW(connection->AddColumn("spendings", "custom7", "NUMERIC"), EDatabase);
}

// SQLite takes no bound parameters for names or types in ALTER TABLE, so they have to stand in the
// statement text. Each case spoils one of the three parts; "TEXT DEFAULT 1" would be valid SQL and
// is still refused, because a type has to be a single plain word.
TEST_F(DbTest, NamesThatAreNotPlainIdentifiersAreRefused) {
  const struct {
    const char* table;
    const char* column;
    const char* type;
  } cases[] = {
      {"spendings", "x; DROP TABLE users", "TEXT"},
      {"spendings", "ok", "TEXT DEFAULT 1"},
      {"spendings;", "ok", "TEXT"},
      {"spendings", "", "TEXT"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(connection->AddColumn(c.table, c.column, c.type), std::invalid_argument) << c.column;
  }
  // The first case carries a DROP of this table in its column name. Both accounts still being
  // there shows that this text was not run.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users"), 2);
}

// The stored version is already 144, so no upgrade step applies. The index has to come from work
// that opening does for a current file too.
TEST_F(DbTest, ADatabaseOfThisVersionWithoutALaterIndexGetsItOnOpen) {
  connection->ExecOrThrow("DROP INDEX spendings_project_date");
  // The second connection is a temporary and closes at the end of this statement, while the
  // fixture's own connection stays open.
  ASSERT_TRUE(OpenConnection()->open);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='spendings_project_date'"), 1);
  EXPECT_EQ(Count("SELECT CAST(value AS INTEGER) FROM configs WHERE name='Version'"), 144);
}

TEST_F(DbTest, DropColumnKeepsRowsIndexesAndConstraints) {
  // custom3 is the column to be dropped and custom4 the neighbour that has to survive it with its
  // value.
  for (const char* table : {"spendings", "useruse"}) {
    connection->AddColumn(table, "custom3", "TEXT");
    connection->AddColumn(table, "custom4", "NUMERIC");
  }
  // The row leaves out sheetstate, so the column's default puts 0 there, and the row must still
  // hold it after the drop.
  ASSERT_EQ(connection->Exec("INSERT INTO spendings(id,project,date,amount,user,spendingtype,custom3,custom4) "
                             "VALUES(17,1,40511,2.5,2,1,'a',3)"),
            SQLITE_OK);
  ASSERT_EQ(connection->Exec("INSERT INTO useruse(userid,project,custom3) VALUES(2,1,'b')"), SQLITE_OK);
  // Taken after the columns were added and before the first drop, so that a difference found later
  // can only come from DropColumn.
  const auto spendingIndexes = IndexesOf(*connection, "spendings");
  ASSERT_EQ(spendingIndexes.size(), 5u);  // with the statistics and the project-and-day index

  connection->DropColumn("spendings", "custom3");
  connection->DropColumn("useruse", "custom3");
  connection->DropColumn("spendings", "CUSTOM4");  // another letter case: not this column

  EXPECT_FALSE(connection->ColumnExists("spendings", "custom3"));
  EXPECT_TRUE(connection->ColumnExists("spendings", "custom4"));
  EXPECT_EQ(IndexesOf(*connection, "spendings"), spendingIndexes);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM spendings WHERE id=17 AND amount=2.5 AND custom4=3"), 1);
  // The defaults and the one-column keys are still there.
  EXPECT_EQ(Count("SELECT sheetstate FROM spendings WHERE id=17"), 0);
  // A row for user 2 and project 1 was inserted above, so this repeat has to be refused by the
  // table after the drop as well.
  EXPECT_NE(connection->Exec("INSERT INTO useruse(userid,project) VALUES(2,1)"), SQLITE_OK);
  // A column that is not there is passed over quietly; an exception here would fail the test.
  connection->DropColumn("useruse", "nosuchcolumn");
}
