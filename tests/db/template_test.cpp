// The generated template and what opening a new database makes of it.
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "common/clock.h"
#include "common/dates.h"
#include "common/password_hash.h"
#include "db_test_support.h"
#include "tests/common/cut_off_write.h"

TEST_F(DbTest, TemplateCarriesEveryTableAndTheFixedRows) {
  for (const char* table : {"configs", "accessors", "users", "groups", "groupmembers", "sysaccess", "projects",
                            "projectaccess", "projectnotes", "logfields", "categories", "spendings",
                            "spendingsheets", "useruse", "emailqueue"}) {
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") + table + "'"), 1)
        << table;
  }
  EXPECT_EQ(Count("SELECT CAST(value AS INTEGER) FROM configs WHERE name='Version'"), 144);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE id=1 AND usr='admin' AND notdel=1 AND manager=1 AND accessor=1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE id=2 AND usr='user1' AND notdel=0 AND manager=1 AND accessor=2"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess WHERE part=1 AND rights=32 AND accessor=1 AND notdel=1"), 1);
  // The first count takes in every root project and the second only a root without a due date and
  // with manager 1. Both being 1 means that the single root is that row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE super=0"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE super=0 AND due_date IS NULL AND manager=1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='InitDone'"), 0);
}

// Checks the stored text from both sides: it has the form of a hash and does not contain the
// password, and it still accepts the right password while refusing a wrong one.
TEST_F(DbTest, DefaultAccountPasswordsAreStoredAsHashes) {
  const struct {
    const char* usr;
    const char* password;
  } accounts[] = {{"admin", "qurbexo"}, {"user1", "lodvyk"}};
  for (const auto& account : accounts) {
    Statement statement(*connection, "SELECT pwd FROM users WHERE usr=?");
    statement.BindText(1, account.usr);
    ASSERT_TRUE(statement.Step());
    const std::string stored = statement.ColumnText(0);
    EXPECT_TRUE(IsPasswordHash(stored)) << account.usr;
    // Catches a value that looks like a hash but carries the plain password somewhere inside.
    EXPECT_EQ(stored.find(account.password), std::string::npos);
    EXPECT_TRUE(VerifyPassword(account.password, stored)) << account.usr;
    EXPECT_FALSE(VerifyPassword("wrong", stored));
  }
}

// The two inserts differ only in the letter case of the name. "admin" clashes with the template's
// account, while "Admin" counts as another name and goes in.
TEST_F(DbTest, LoginNamesAreUnique) {
  EXPECT_NE(connection->Exec("INSERT INTO users(usr,accessor,manager) VALUES('admin',9,1)"), SQLITE_OK);
  EXPECT_EQ(connection->Exec("INSERT INTO users(usr,accessor,manager) VALUES('Admin',9,1)"), SQLITE_OK);
}

TEST_F(DbTest, NewDatabaseGetsTheDefaultSettingsOnceAndIsPrivate) {
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs"), 11);  // Version and the ten defaults
  // Closed and opened again to see that the defaults are not added a second time; ten more rows
  // would make 21.
  connection.reset();
  auto again = OpenConnection();
  ASSERT_TRUE(again->open);
  EXPECT_EQ(again->QueryInt64("SELECT COUNT(*) FROM configs"), 11);
  struct stat info{};
  ASSERT_EQ(stat(dbPath.c_str(), &info), 0);
  // The mask drops the file type bits from the mode. What remains must be read and write for the
  // owner and nothing for the group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The marker row is not in the template, so finding it after the second opening proves that the
// file was kept and not copied over, although a template path was set both times.
TEST(TemplateCopy, ExistingDatabaseIsOpenedAsItIs) {
  TempDir dir;
  LogSink log;
  const std::string path = dir.path() + "quillbook.db";
  {
    // Lives in a block of its own so that it is destroyed, and the file closed, before the second
    // connection opens it.
    QuillbookDbConnection c;
    c.templatePath = RefDbPath();
    c.Open(path);
    ASSERT_TRUE(c.open);
    ASSERT_EQ(c.Exec("INSERT INTO configs(name,value) VALUES('Marker','kept')"), SQLITE_OK);
  }
  QuillbookDbConnection c;
  c.templatePath = RefDbPath();
  c.Open(path);
  ASSERT_TRUE(c.open);
  EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM configs WHERE name='Marker'"), 1);
}

TEST(TemplateCopy, FailedCopyLeavesNoDatabaseAndLogsTheError) {
  TempDir dir;
  LogSink log;
  // One case fails at the source of the copy and the other at its target, whose folder does not
  // exist.
  const struct {
    const char* name;
    std::string templatePath;
    std::string dbPath;
  } cases[] = {
      {"missing template", dir.path() + "no-such-ref.db", dir.path() + "quillbook.db"},
      {"missing folder", RefDbPath(), dir.path() + "nofolder/quillbook.db"},
  };
  for (const auto& c : cases) {
    // Without this the error line of the first case would satisfy the search in the second.
    log.Clear();
    QuillbookDbConnection connection;
    // Has to be set before Open, because the failure is logged during that call.
    connection.logCallback = log.Callback();
    connection.templatePath = c.templatePath;
    connection.Open(c.dbPath);
    EXPECT_FALSE(connection.open) << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.dbPath)) << c.name;
    EXPECT_TRUE(log.Contains("Cannot create database from template: ", LOG_ERROR)) << c.name;
    // On a connection that did not open, a plain read throws EDatabase, while a write through
    // SaveConfigs turns the failure into a result code.
    EXPECT_THROW(connection.QueryInt64("SELECT 1"), EDatabase) << c.name;
    EXPECT_EQ(connection.SaveConfigs({{"DateDow", "2"}}), ResultCode::DatabaseError) << c.name;
  }
  // Nothing else (no temporary copy) is left in the folder either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Files another database left: the bytes of its log and the log's index
// after a committed write (its administrator renamed), and of the journal of
// a write cut off after another committed one (its user1 renamed).
std::map<std::string, std::string> AnotherDatabasesSideFiles(const TempDir& dir) {
  const std::string withLog = dir.path() + "another_with_log.db";
  std::filesystem::copy_file(RefDbPath(), withLog);
  // A normal close of the last connection would move the log into the database and delete both
  // side files, so the writer has to end without closing.
  RunSqlAndDie(withLog, "PRAGMA journal_mode=WAL; UPDATE users SET name='Stale Other' WHERE id=1");
  const std::string withJournal = dir.path() + "another_with_journal.db";
  std::filesystem::copy_file(RefDbPath(), withJournal);
  // This committed name is what the journal of the next write preserves. Rolling that journal back
  // into a new file would bring "Other Two" with it.
  RunSqlAndDie(withJournal, "UPDATE users SET name='Other Two' WHERE id=2");
  // With a cache of one page SQLite has to write changed pages to the file before the commit, and
  // for that it must put their old content into the journal first.
  RunSqlAndDie(withJournal, std::string("PRAGMA cache_size=1; BEGIN; UPDATE users SET name='Cut Off' WHERE id=2; ") +
                                kFillConfigs);
  return {{"-wal", ReadFileBytes(withLog + "-wal")},
          {"-shm", ReadFileBytes(withLog + "-shm")},
          {"-journal", ReadFileBytes(withJournal + "-journal")}};
}

// A database made where one is gone never takes in the side files it left
// (SQLite would play its log or journal into the new file): they are set
// aside, kept as they were under names SQLite does not read, and the log
// says so.
TEST(TemplateCopy, WhatAGoneDatabaseLeftBesideItNeverGoesIntoTheNewOne) {
  TempDir made;
  const std::map<std::string, std::string> another = AnotherDatabasesSideFiles(made);
  // With an empty log or journal there would be nothing to play into the new file, and the cases
  // below would pass without proving anything.
  ASSERT_FALSE(another.at("-wal").empty());
  ASSERT_FALSE(another.at("-journal").empty());
  // Each kind is tried alone and then all three together. The order in the last case is also the
  // order in which the log line has to name them.
  const std::vector<std::vector<std::string>> cases = {{"-wal"}, {"-journal"}, {"-shm"}, {"-wal", "-shm", "-journal"}};
  // The set-aside names contain the time, so the clock is held still to make them predictable.
  const ScopedTestClock clock(EncodeDate(2026, 12, 16) + EncodeTime(8, 0, 0, 0));
  for (const auto& left : cases) {
    TempDir dir;
    LogSink log;
    const std::string path = dir.path() + "quillbook.db";
    // Builds the list expected at the end of the log line, with entries of the form
    // "quillbook.db-wal as quillbook.db-wal.set-aside-..." joined by a comma and a space.
    std::string setAside;
    for (const std::string& suffix : left) {
      // The side files are put in place while there is no quillbook.db, so Open meets them just as
      // a vanished database would have left them.
      WriteFileBytes(path + suffix, another.at(suffix));
      setAside += std::string(setAside.empty() ? "" : ", ") + "quillbook.db" + suffix + " as quillbook.db" + suffix +
                  ".set-aside-2026-12-16_08-00-00";
    }
    SCOPED_TRACE(setAside);
    QuillbookDbConnection c;
    c.logCallback = log.Callback();
    c.templatePath = RefDbPath();
    c.Open(path);
    ASSERT_TRUE(c.open);
    // Both names must be the template's. The foreign log would turn the first into "Stale Other"
    // and the foreign journal the second into "Other Two", and either would bring the count below
    // 2.
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM users WHERE (id, name) IN (VALUES (1, 'Administrator'), "
                           "(2, 'User 1'))"),
              2);
    // Pages from another database could also damage the structure without touching these two
    // names; SQLite answers with the single row "ok" when it finds nothing wrong.
    Statement check(c, "PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.ColumnText(0), "ok");
    // Expected as a warning and not as an error, since the opening succeeds.
    EXPECT_TRUE(log.Contains("The database " + path + " is made anew from the template; what a database that is gone "
                             "left beside it is set aside, so that none of it goes into the new one: " + setAside,
                             LOG_WARNING));
    for (const std::string& suffix : left) {
      // Compared inside EXPECT_TRUE so that a failure prints the suffix and not the binary content
      // of both files.
      EXPECT_TRUE(ReadFileBytes(path + suffix + ".set-aside-2026-12-16_08-00-00") == another.at(suffix)) << suffix;
    }
  }
}
