// The checks of a database file before the service uses it, and the first
// open of a file it refuses: such a file stays byte for byte as it was.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>

#include "db_test_support.h"
#include "service/db/file_check.h"
#include "tests/common/cut_off_write.h"
#include "tests/common/other_program.h"
#include "tests/common/small_file_system.h"
#include "tests/common/writer_beside.h"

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

std::string OursWithAJournalThatUndoesTheDroppedEntries(const TempDir& dir) {
  const std::string path = CopyOfTemplate(dir);
  RunSql(path, "PRAGMA journal_mode=DELETE");
  RunSqlAndDie(path, std::string("PRAGMA cache_size=1; BEGIN; DROP TABLE spendings; ") + kFillConfigs);
  return path;
}

std::string AnotherProgramsWithAJournal(const TempDir& dir) {
  const std::string path = dir.path() + "quillbook.db";
  RunSql(path, "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL, padding BLOB)");
  RunSqlAndDie(path, std::string("PRAGMA cache_size=1; BEGIN; ") + kFillInvoices);
  return path;
}

// Runs the check on a file with its side files moved to a folder of its
// own with room for them and half as much again, but not for a copy. What
// the check saw comes back as text; "" when no such folder can be made here.
std::string CheckedWithoutRoomForACopy(const std::string& path) {
  uintmax_t size = 0;
  for (const char* suffix : {"", "-journal"}) size += std::filesystem::file_size(path + suffix);
  const uintmax_t room = (size + size / 2 + 4095) / 4096 * 4096;
  const std::string folder = std::filesystem::path(path).parent_path().string() + "/small";
  std::filesystem::create_directory(folder);
  return RunOnSmallFileSystem(folder, room, [&] {
    const std::string moved = folder + "/quillbook.db";
    for (const char* suffix : {"", "-journal"}) std::filesystem::copy_file(path + suffix, moved + suffix);
    const DatabaseFindings findings = CheckDatabaseFile(moved);
    std::string missing;
    for (const std::string& table : findings.missingTables) missing += table + " ";
    std::string seen = "damage: " + findings.damage + "; missing: " + missing +
                       "; played back: " + findings.playedBackInPlace + "; left: ";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      seen += entry.path().filename().string() + " ";
    }
    return seen;
  });
}

}  // namespace

TEST(DatabaseFileCheck, TellsOursFromAnotherProgramsWithoutWriting) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> make;  // the file's path
    std::vector<std::string> missing;
    // The reading makes an index of the log beside it, which only SQLite
    // may remove (another program may have opened the file meanwhile).
    bool indexMade = false;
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
      // A file restored with only some of its side files.
      {"ours, the entries dropped in a log restored without its index",
       [](const TempDir& dir) {
         const std::string path = CopyOfTemplate(dir);
         RunSql(path, "PRAGMA journal_mode=WAL");
         RunSqlAndDie(path, "PRAGMA wal_autocheckpoint=0; DROP TABLE spendings");
         std::filesystem::remove(path + "-shm");
         return path;
       },
       {"spendings"},
       true},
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
      {"another program's tables with the journal of a write cut off", AnotherProgramsWithAJournal,
       TablesOfEveryVersion()},
      // Read as it lies, the file would lack the entries.
      {"ours, the entries dropped by a write cut off that its journal undoes",
       OursWithAJournalThatUndoesTheDroppedEntries, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = c.make(dir);
    std::map<std::string, std::string> expected = FolderContents(dir);
    if (c.indexMade) expected["quillbook.db-shm"] = "there";
    const DatabaseFindings findings = CheckDatabaseFile(path);
    EXPECT_EQ(findings.damage, "");
    EXPECT_EQ(findings.missingTables, c.missing);
    EXPECT_EQ(findings.playedBackInPlace, "");
    EXPECT_EQ(FolderContents(dir), expected);
  }
}

// A check cut off by a kill leaves its folder with a copy as large as the
// file; the next check removes it, and nothing else beside the file.
TEST(DatabaseFileCheck, RemovesTheCopiesOfACheckCutOff) {
  TempDir dir;
  const std::string path = OursWithAJournalThatUndoesTheDroppedEntries(dir);
  struct Beside {
    const char* name;
    bool folder;
    bool removed;
  } beside[] = {
      {"quillbook.db.check-Ab12Cd", true, true},
      {"quillbook.db.check-Zz9900", true, true},
      {"quillbook.db.check-Ab12C", true, false},
      {"quillbook.db.check-Ab12Cd7", true, false},
      {"other.db.check-Ab12Cd", true, false},
      {"quillbook.db.check-Fi1e00", false, false},
  };
  for (const Beside& b : beside) {
    const std::string name = dir.path() + b.name;
    if (b.folder) {
      std::filesystem::create_directory(name);
      WriteFileBytes(name + "/quillbook.db", ReadFileBytes(path));
    } else {
      WriteFileBytes(name, "notes");
    }
  }
  // A link of that name is not followed into what it names.
  const std::string elsewhere = dir.path() + "elsewhere";
  std::filesystem::create_directory(elsewhere);
  WriteFileBytes(elsewhere + "/keep", "kept");
  std::filesystem::create_directory_symlink(elsewhere, dir.path() + "quillbook.db.check-L1nk00");

  const DatabaseFindings findings = CheckDatabaseFile(path);
  EXPECT_EQ(findings.damage, "");
  EXPECT_EQ(findings.missingTables, std::vector<std::string>());
  for (const Beside& b : beside) {
    EXPECT_EQ(std::filesystem::exists(dir.path() + b.name), !b.removed) << b.name;
  }
  EXPECT_EQ(ReadFileBytes(dir.path() + "quillbook.db.check-L1nk00/keep"), "kept");
  EXPECT_TRUE(std::filesystem::exists(path + "-journal")) << "the check's own copy plays the journal back";
}

// Without room for a copy beside it, the journal is played back on the file
// itself, as the service's first open would, and the file is then checked:
// a sound file is not refused for want of room, and the reason says how
// much the copy needs.
TEST(DatabaseFileCheck, WithoutRoomForACopyThePlaybackRunsOnTheFile) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> make;
    std::string missing;
  } cases[] = {
      {"ours", OursWithAJournalThatUndoesTheDroppedEntries, ""},
      {"another program's", AnotherProgramsWithAJournal, "configs accessors users groups groupmembers sysaccess "
                                                         "projects projectaccess projectnotes logfields categories "
                                                         "spendings spendingsheets useruse "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string seen = CheckedWithoutRoomForACopy(c.make(dir));
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_TRUE(std::regex_match(seen, std::regex("damage: ; missing: " + c.missing +
                                                  "; played back: no copy could be made to play it back on: the "
                                                  "copy needs [0-9.]+ [KM]B, [0-9]+ KB of it kept for the logs, and "
                                                  ".*/small has [0-9.]+ [KM]B free \\([0-9.]+ [KM]B too "
                                                  "little\\); left: quillbook.db ")))
        << seen;
  }
}

// A sound database with a log, in a folder where no new file can be made
// (as on a nearly full xfs, which has no room for another file long before
// it has none for data): reading it needs the log's index beside it. It is
// not damaged: the check says it could not make that file and how much room
// there is, and the files stay as they were.
TEST(DatabaseFileCheck, AFolderWithoutRoomForAnotherFileIsNoDamage) {
  TempDir dir;
  const std::string made = dir.path() + "made.db";
  std::filesystem::copy_file(PLANDORU_REF_DB, made);
  RunSqlAndDie(made, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO configs(name, value) "
                     "VALUES('written', 'into the log')");
  std::filesystem::remove(made + "-shm");
  const std::string folder = dir.path() + "small";
  std::filesystem::create_directory(folder);
  const std::string seen = RunOnSmallFileSystem(folder, 8 << 20, [&] {
    const std::string path = folder + "/quillbook.db";
    for (const char* suffix : {"", "-wal"}) std::filesystem::copy_file(made + suffix, path + suffix);
    const DatabaseFindings findings = CheckDatabaseFile(path);
    std::string seen = "damage: " + findings.damage + "; no room: " + findings.noRoom + "; left: ";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      seen += entry.path().filename().string() + " ";
    }
    return seen;
  }, 3);
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_TRUE(std::regex_match(seen, std::regex("damage: ; no room: reading it could not make the files beside it: "
                                                ".*/small has [0-9.]+ MB free \\(unable to open database file\\); "
                                                "left: (quillbook.db quillbook.db-wal |quillbook.db-wal quillbook.db )")))
      << seen;
}

// One page of a table of notes overwritten: the file opens, and the damage
// shows where that page is read.
void DamageAPageOfNotes(const std::string& path, const std::string& journalMode) {
  RunSql(path, "PRAGMA journal_mode=" + journalMode + "; CREATE TABLE notes(id INTEGER PRIMARY KEY, text BLOB); "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
               "INSERT INTO notes(text) SELECT randomblob(200) FROM n");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* page = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT pageno, pgsize FROM dbstat WHERE name='notes' AND pagetype='leaf' "
                               "LIMIT 1 OFFSET 5", -1, &page, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(page), SQLITE_ROW);
  const auto number = static_cast<size_t>(sqlite3_column_int64(page, 0));
  const auto size = static_cast<size_t>(sqlite3_column_int64(page, 1));
  sqlite3_finalize(page);
  sqlite3_close(db);
  std::string bytes = ReadFileBytes(path);
  bytes.replace((number - 1) * size, size, std::string(size, '\xa5'));
  WriteFileBytes(path, bytes);
}

// A damaged file is refused whatever its journal mode (the one in
// write-ahead-log mode is read without locks first, then again under them),
// and neither reading leaves a file beside it.
TEST(DatabaseFileCheck, ADamagedFileIsRefusedAndLeftAsItWas) {
  for (const char* journalMode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journalMode);
    TempDir dir;
    const std::string path = CopyOfTemplate(dir);
    DamageAPageOfNotes(path, journalMode);
    const std::map<std::string, std::string> before = FolderContents(dir);
    const DatabaseFindings findings = CheckDatabaseFile(path);
    EXPECT_EQ(findings.damage.rfind("*** in database main ***", 0), 0u) << findings.damage;
    EXPECT_EQ(FolderContents(dir), before);
  }
}

// Another program writes the file in rollback-journal mode (a template copy,
// or one it switched back) in short transactions back to back while the
// check reads it, again and again: a reading its writes change under it
// would find pages of two states, a damage that is not there.
TEST(DatabaseFileCheck, AFileAnotherProgramWritesIsNeverCalledDamaged) {
  TempDir dir;
  const std::string path = CopyOfTemplate(dir);
  RunSql(path, "PRAGMA journal_mode=DELETE; CREATE TABLE notes(id INTEGER PRIMARY KEY, text BLOB); "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000) "
               "INSERT INTO notes(text) SELECT randomblob(200) FROM n");
  WriterBeside writer(path, "BEGIN IMMEDIATE; SELECT count(*) FROM notes WHERE length(text) > 100; "
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50) "
                            "INSERT INTO notes(text) SELECT randomblob(200) FROM n; "
                            "DELETE FROM notes WHERE id IN (SELECT id FROM notes ORDER BY id LIMIT 50); COMMIT");
  ASSERT_TRUE(writer.Started());
  for (int check = 0; check < 20; ++check) {
    const DatabaseFindings findings = CheckDatabaseFile(path);
    EXPECT_EQ(findings.damage, "") << "check " << check;
    EXPECT_EQ(findings.missingTables, std::vector<std::string>()) << "check " << check;
  }
  // Nothing the check did beside the file (a journal of the writer's
  // removed under it) made a write of the other program fail.
  EXPECT_EQ(writer.Stop().failed, 0);
}

// A reading under locks waits for them, but not without end: a file that
// another program keeps locked past that wait is not judged at all (the
// opening after the check waits again and says so where it cannot).
TEST(DatabaseFileCheck, ALockHeldPastTheWaitIsNoDamage) {
  TempDir dir;
  const std::string path = CopyOfTemplate(dir);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const DatabaseFindings findings = CheckDatabaseFile(path);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(findings.damage, "");
  EXPECT_EQ(findings.missingTables, std::vector<std::string>());
}

// Another program that opens the database while the check reads it maps
// the index of the log that the check's reading made (a log copied without
// its index, or one whose writer had made the log and not yet its index):
// that index stays where it is. Removed under that program, the next
// opener would make a second one, and two processes would write one log
// through two indexes.
namespace opener_during_check {

std::string g_path;
std::unique_ptr<OtherProgram> g_other;
ino_t g_mapped = 0;

// Each connection of this process: once the check's reading has made the
// index, the other program opens the database in the middle of it.
int OpenTheOtherProgram(void*) {
  struct stat index{};
  if (g_other == nullptr && ::stat((g_path + "-shm").c_str(), &index) == 0) {
    g_other = std::make_unique<OtherProgram>(g_path, false);
    g_mapped = index.st_ino;
  }
  return 0;
}

int OnEveryConnection(sqlite3* db, const char**, const void*) {
  sqlite3_progress_handler(db, 1, OpenTheOtherProgram, nullptr);
  return SQLITE_OK;
}

}  // namespace opener_during_check

TEST(DatabaseFileCheck, AnIndexAnotherProgramOpensDuringTheCheckIsLeftToIt) {
  namespace during = opener_during_check;
  TempDir dir;
  during::g_path = CopyOfTemplate(dir);
  RunSql(during::g_path, "PRAGMA journal_mode=WAL");
  RunSqlAndDie(during::g_path, "PRAGMA wal_autocheckpoint=0; INSERT INTO configs(name, value) VALUES('kept', 'in the log')");
  std::filesystem::remove(during::g_path + "-shm");
  const auto entry = reinterpret_cast<void (*)()>(during::OnEveryConnection);
  sqlite3_auto_extension(entry);
  const DatabaseFindings findings = CheckDatabaseFile(during::g_path);
  sqlite3_cancel_auto_extension(entry);
  ASSERT_NE(during::g_other, nullptr);
  EXPECT_TRUE(during::g_other->Ready());
  EXPECT_EQ(findings.damage, "");
  struct stat index{};
  EXPECT_EQ(::stat((during::g_path + "-shm").c_str(), &index), 0) << "the index was removed";
  EXPECT_EQ(index.st_ino, during::g_mapped) << "the index is another than the one the program maps";
  EXPECT_EQ(during::g_other->End(), "ended");
  during::g_other.reset();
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
