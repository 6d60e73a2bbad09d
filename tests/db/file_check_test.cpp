// The checks of a database file before the service uses it, and the first
// open of a file it refuses: such a file stays byte for byte as it was.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "db_test_support.h"
#include "service/db/file_check.h"

namespace {

void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string CopyOfTemplate(const TempDir& dir) {
  const std::string path = dir.path() + "quillbook.db";
  std::filesystem::copy_file(RefDbPath(), path);
  return path;
}

// Rows enough that a small cache spills changed pages into the file before
// the commit.
const char* const kFillInvoices =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
    "INSERT INTO invoices(total, padding) SELECT i, zeroblob(400) FROM n";
const char* const kFillConfigs =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
    "INSERT INTO configs(name, value) SELECT 'filler' || i, zeroblob(500) FROM n";

// Runs the statements in a child that ends without closing the database, as
// a program that was cut off does: what its write-ahead log holds stays
// there, and so does the journal of a write it had not finished.
void RunSqlAndDie(const std::string& path, const std::string& sql) {
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    _exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_EQ(status, 0);
}

// Every file in the folder with its size and a hash of its bytes (short to
// print). Of SQLite's shared-memory index only that it is there: any reader
// may rebuild it.
std::map<std::string, std::string> FolderContents(const TempDir& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = ReadFileBytes(entry.path().string());
    contents[name] = name.ends_with("-shm") ? "there" : std::to_string(bytes.size()) + " bytes, hash " +
                                                            std::to_string(std::hash<std::string>{}(bytes));
  }
  return contents;
}

}  // namespace

TEST(DatabaseFileCheck, TellsOursFromAnotherProgramsWithoutWriting) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> make;  // the file's path
    std::vector<std::string> missing;
  } cases[] = {
      {"the template", CopyOfTemplate, {}},
      {"no file yet", [](const TempDir& dir) { return dir.path() + "quillbook.db"; }, {}},
      {"another program's tables",
       [](const TempDir& dir) {
         const std::string path = dir.path() + "quillbook.db";
         RunSql(path, "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL); INSERT INTO invoices VALUES(1, 2.5)");
         return path;
       },
       TablesOfEveryVersion()},
      {"ours without the entries",
       [](const TempDir& dir) {
         const std::string path = CopyOfTemplate(dir);
         RunSql(path, "DROP TABLE spendings");
         return path;
       },
       {"spendings"}},
      // A read-only connection to a file in write-ahead-log mode would make
      // a -wal and a -shm beside it.
      {"another program's tables in write-ahead-log mode",
       [](const TempDir& dir) {
         const std::string path = dir.path() + "quillbook.db";
         RunSql(path, "PRAGMA journal_mode=WAL; CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL)");
         return path;
       },
       TablesOfEveryVersion()},
      // What the log beside the file holds is part of the database.
      {"ours, the entries dropped in the log of a program cut off",
       [](const TempDir& dir) {
         const std::string path = CopyOfTemplate(dir);
         RunSql(path, "PRAGMA journal_mode=WAL");
         RunSqlAndDie(path, "PRAGMA wal_autocheckpoint=0; DROP TABLE spendings");
         return path;
       },
       {"spendings"}},
      // A file restored with only some of its side files: what the check
      // reads through it must not leave behind.
      {"ours, the entries dropped in a log restored without its index",
       [](const TempDir& dir) {
         const std::string path = CopyOfTemplate(dir);
         RunSql(path, "PRAGMA journal_mode=WAL");
         RunSqlAndDie(path, "PRAGMA wal_autocheckpoint=0; DROP TABLE spendings");
         std::filesystem::remove(path + "-shm");
         return path;
       },
       {"spendings"}},
      {"another program's tables in write-ahead-log mode beside an empty journal",
       [](const TempDir& dir) {
         const std::string path = dir.path() + "quillbook.db";
         RunSql(path, "PRAGMA journal_mode=WAL; CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL)");
         WriteFileBytes(path + "-journal", "");
         return path;
       },
       TablesOfEveryVersion()},
      // The journal has to be played back before the file can be read; the
      // playback would shrink the file and remove the journal.
      {"another program's tables with the journal of a write cut off",
       [](const TempDir& dir) {
         const std::string path = dir.path() + "quillbook.db";
         RunSql(path, "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL, padding BLOB)");
         RunSqlAndDie(path, std::string("PRAGMA cache_size=1; BEGIN; ") + kFillInvoices);
         return path;
       },
       TablesOfEveryVersion()},
      // Read as it lies, the file would lack the entries.
      {"ours, the entries dropped by a write cut off that its journal undoes",
       [](const TempDir& dir) {
         const std::string path = CopyOfTemplate(dir);
         RunSql(path, "PRAGMA journal_mode=DELETE");
         RunSqlAndDie(path, std::string("PRAGMA cache_size=1; BEGIN; DROP TABLE spendings; ") + kFillConfigs);
         return path;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = c.make(dir);
    const std::map<std::string, std::string> before = FolderContents(dir);
    EXPECT_EQ(DatabaseDamage(path), "");
    EXPECT_EQ(MissingTables(path), c.missing);
    EXPECT_EQ(FolderContents(dir), before);
  }
}

// Opened for use, a file whose upgrade fails is refused before the switch to
// the write-ahead log, so it too stays as it was.
TEST(DatabaseFileCheck, RefusedOpenLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.path() + "quillbook.db";
  RunSql(path, "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL); INSERT INTO invoices VALUES(1, 2.5)");
  const std::string before = ReadFileBytes(path);
  LogSink log;
  QuillbookDbConnection connection;
  connection.logCallback = log.Callback();
  connection.templatePath = RefDbPath();
  connection.Open(path);
  EXPECT_FALSE(connection.open);
  EXPECT_FALSE(log.Errors().empty());
  EXPECT_EQ(ReadFileBytes(path), before);
}
