// Erase and restore of the database file: the refusals while a service may
// run or a process holds the file, the questions, the journal files that
// must go with the database, and a restore that never leaves half a file nor
// leaves out what the side files of the backup hold.
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "panel/logic/database_commands.h"
#include "panel/logic/service_status.h"
#include "tests/common/small_file_system.h"
#include "tests/common/temp_dir.h"
#include "tests/panel/panel_fakes.h"

namespace {

const char* const kRefusal =
    "This action can be performed only when the service is not running. Please stop the service first.";
const std::string kSqliteHeader("SQLite format 3\0", 16);

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
}

// The first column of the first row, read from the file alone as it lies.
std::string QueryText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string text;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(statement, 0);
      text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    } else {
      text = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return text;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

class DatabaseCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    database = dir.path() + "quillbook.db";
    WriteFileBytes(database, kSqliteHeader + "old data");
  }
  void AddSideFiles() {
    for (const std::string& side : DatabaseSideFiles(database)) WriteFileBytes(side, "stale");
  }
  TempDir dir;
  std::string database;
  RecordingPrompts prompts;
};

TEST_F(DatabaseCommands, EraseWithoutDatabaseSaysEmptyEvenWhileRunning) {
  unlink(database.c_str());
  EraseDatabaseCommand(dir.path(), kStateRunning, prompts);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, "The database is already empty.");
  EXPECT_EQ(prompts.messages[0].icon, MessageIcon::Information);
  EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(DatabaseCommands, BothCommandsRefuseWhileTheServiceMayRun) {
  // Anything but stopped or never seen: a pending or paused service may
  // still hold the file, and on Linux nothing else would stop the delete.
  for (int state : {kStateStartPending, kStateStopPending, kStateRunning, kStateContinuePending, kStatePaused}) {
    SCOPED_TRACE(state);
    RecordingPrompts refused;
    refused.answers = {true, true};
    refused.backupFile = database;
    EraseDatabaseCommand(dir.path(), state, refused);
    RestoreDatabaseCommand(dir.path(), state, refused);
    ASSERT_EQ(refused.messages.size(), 2u);
    EXPECT_EQ(refused.messages[0].text, kRefusal);
    EXPECT_EQ(refused.messages[1].text, kRefusal);
    EXPECT_TRUE(refused.questions.empty());
    EXPECT_EQ(ReadFileBytes(database), kSqliteHeader + "old data");
  }
}

// With no service running, the program that has the file open is the
// reason: the refusal names it, since Stop is of no help then.
TEST_F(DatabaseCommands, RefusalNamesTheProgramThatHoldsTheFile) {
  AddSideFiles();
  for (const std::string& held : {database, database + "-wal"}) {
    SCOPED_TRACE(held);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", "exec 3<\"$0\"; exec sleep 600", held.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until sleep runs, the file is held by sh.
    const std::vector<DatabaseHolder> expected{{child, "sleep"}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (DatabaseHolders(database) != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(DatabaseHolders(database), expected);
    const std::string refusal =
        "The database is held open by sleep (process id " + std::to_string(child) + "); close that program first.";
    for (int state : {kStateStopped, kStateUnknown}) {
      RecordingPrompts refused;
      refused.answers = {true, true};
      refused.backupFile = dir.path() + "backup.db";
      WriteFileBytes(refused.backupFile, kSqliteHeader + "backup");
      EraseDatabaseCommand(dir.path(), state, refused);
      RestoreDatabaseCommand(dir.path(), state, refused);
      ASSERT_EQ(refused.messages.size(), 2u);
      for (const auto& shown : refused.messages) {
        EXPECT_EQ(shown.text, refusal);
        EXPECT_EQ(shown.icon, MessageIcon::Information);
      }
      EXPECT_TRUE(refused.questions.empty());
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ReadFileBytes(database), kSqliteHeader + "old data");
  }
}

TEST(DatabaseHolderText, NamesEveryHolderAndTheIdAlone) {
  const struct {
    std::vector<DatabaseHolder> holders;
    const char* said;
  } cases[] = {
      {{{4242, "sqlite3"}}, "The database is held open by sqlite3 (process id 4242); close that program first."},
      // A process that ended before its name was read keeps its id.
      {{{4242, ""}}, "The database is held open by process id 4242; close that program first."},
      {{{17, "sqlite3"}, {4242, "python3"}, {99, ""}},
       "The database is held open by sqlite3 (process id 17), python3 (process id 4242) and process id 99; "
       "close these programs first."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeldDatabaseRefusal(c.holders), c.said);
  }
}

TEST_F(DatabaseCommands, EraseAnsweredNoChangesNothing) {
  EraseDatabaseCommand(dir.path(), kStateStopped, prompts);
  ASSERT_EQ(prompts.questions.size(), 1u);
  EXPECT_EQ(prompts.questions[0],
            "This will ERASE all data in the Plandoru database.\nAre you sure you want to continue?");
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(Exists(database));
}

// The journal files go with the database, and so do the side files the
// service set aside before it made a new database, and the copy that a start
// check cut off by a kill left beside it. Where the database is gone
// already, what it left goes all the same: the next database made under its
// name would take in its log, and a log set aside keeps its room. The
// message names what went; a file that only looks like one set aside stays.
TEST_F(DatabaseCommands, EraseRemovesWhatIsBesideTheDatabaseWhetherOrNotItIsThere) {
  const std::string checkFolder = database + ".check-Q7xZ2a";
  const std::vector<std::string> setAside = {database + "-shm.set-aside-2026-12-16_08-00-00",
                                             database + "-wal.set-aside-2026-12-16_08-00-00",
                                             database + "-wal.set-aside-2026-12-16_08-00-00-2"};
  const std::string notSetAside = "quillbook.db-wal.set-aside-by-hand";
  const std::string setAsideNamed = setAside[0] + "\n" + setAside[1] + "\n" + setAside[2];
  const std::string everything = "\n\nRemoved beside it:\n" + database + "-wal\n" + database + "-shm\n" +
                                 database + "-journal\n" + setAsideNamed + "\n" + checkFolder;
  const struct {
    bool withDatabase;
    bool onlySetAside;  // nothing else beside it
    std::string said;
  } cases[] = {
      {true, false, "The database has been deleted." + everything},
      {false, false, "The database is already empty." + everything},
      {true, true, "The database has been deleted.\n\nRemoved beside it:\n" + setAsideNamed},
      {false, true, "The database is already empty.\n\nRemoved beside it:\n" + setAsideNamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.withDatabase ? "with" : "without") + " the database" +
                 (c.onlySetAside ? ", only files set aside beside it" : ""));
    if (c.withDatabase) WriteFileBytes(database, kSqliteHeader + "old data");
    if (!c.onlySetAside) {
      AddSideFiles();
      ASSERT_EQ(mkdir(checkFolder.c_str(), 0700), 0);
      WriteFileBytes(checkFolder + "/quillbook.db", kSqliteHeader + "copy");
    }
    for (const std::string& file : setAside) WriteFileBytes(file, "stale log");
    WriteFileBytes(dir.path() + notSetAside, "kept");
    RecordingPrompts asked;
    asked.answers = {true};
    EraseDatabaseCommand(dir.path(), kStateStopped, asked);
    ASSERT_EQ(asked.questions.size(), 1u);
    EXPECT_EQ(asked.LastText(), c.said);
    EXPECT_EQ(asked.messages.back().icon, MessageIcon::Information);
    std::vector<std::string> left;
    for (const auto& [name, bytes] : FolderFiles(dir.path())) left.push_back(name);
    EXPECT_EQ(left, std::vector<std::string>{notSetAside});
    std::filesystem::remove(dir.path() + notSetAside);
  }
}

// A check folder that the panel's user cannot empty (left by a check run as
// another user; here a read-only file system mounted on it): the database
// is deleted all the same, and the message says so and names what stays.
TEST_F(DatabaseCommands, EraseNamesWhatCouldNotBeRemovedBesideTheDeletedDatabase) {
  const std::string checkFolder = database + ".check-Q7xZ2a";
  const std::string seen = RunOnSmallFileSystem(dir.path(), 1 << 20, [&] {
    WriteFileBytes(database, kSqliteHeader + "old data");
    if (mkdir(checkFolder.c_str(), 0700) != 0 ||
        mount("tmpfs", checkFolder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("no check folder");
    }
    WriteFileBytes(checkFolder + "/quillbook.db", kSqliteHeader + "copy");
    if (mount(nullptr, checkFolder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("no read-only check folder");
    }
    prompts.answers = {true};
    EraseDatabaseCommand(dir.path(), kStateStopped, prompts);
    if (prompts.messages.empty()) return std::string("no message");
    const bool warns = prompts.messages.back().icon == MessageIcon::Warning;
    return std::string(warns ? "warning: " : "not a warning: ") + prompts.LastText() +
           (Exists(database) ? "; the database stays" : "; the database is gone");
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(seen, "warning: The database has been deleted.\n\nCould not be removed:\n" + checkFolder +
                      " (Read-only file system); the database is gone");
}

TEST_F(DatabaseCommands, RestoreReplacesWholeAndDropsStaleJournals) {
  AddSideFiles();
  const std::string backup = dir.path() + "backup.db";
  WriteFileBytes(backup, kSqliteHeader + std::string(200000, 'n'));
  prompts.answers = {true};
  prompts.backupFile = backup;
  RestoreDatabaseCommand(dir.path(), kStateStopped, prompts);
  EXPECT_EQ(prompts.LastText(), "The backup has been restored.");
  EXPECT_EQ(ReadFileBytes(database), ReadFileBytes(backup));
  for (const std::string& side : DatabaseSideFiles(database)) EXPECT_FALSE(Exists(side)) << side;
  struct stat st {};
  ASSERT_EQ(stat(database.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
  EXPECT_EQ(st.st_uid, folder.st_uid);
}

// A backup copied from a database in use comes with the files SQLite kept
// beside it: what they hold is part of the backup, and what SQLite ignores
// is not. They are read, never changed, and nothing is added beside them;
// chosen through a link, they are those beside the file it leads to.
TEST_F(DatabaseCommands, RestoreBringsWhatTheBackupsSideFilesHold) {
  struct Case {
    const char* what;
    // Run on the live database, left open while its files are copied as the
    // backup.
    const char* statements;
    std::vector<std::string> sideFiles;  // copied with it
    const char* texts;                   // of the restored entries
    std::map<std::string, std::string> written = {};  // beside the backup as well
  } cases[] = {
      {"a log with a committed entry and its index",
       "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO entries(text) VALUES('in the log')",
       {"-wal", "-shm"},
       "in the file,in the log"},
      {"a log with a committed entry without its index",
       "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO entries(text) VALUES('in the log')",
       {"-wal"},
       "in the file,in the log"},
      // A small cache spills the changed pages into the file before the
      // commit; the journal undoes them.
      {"the journal of an unfinished write",
       "PRAGMA cache_size=1; BEGIN; UPDATE entries SET text = 'unfinished'",
       {"-journal"},
       "in the file"},
      // Journals that are not hot: SQLite leaves them where they are.
      {"the empty journal of a finished write in truncate mode",
       "PRAGMA journal_mode=TRUNCATE; UPDATE entries SET text = 'finished'",
       {"-journal"},
       "finished"},
      {"the journal of a finished write in persist mode, its header zeroed",
       "PRAGMA journal_mode=PERSIST; UPDATE entries SET text = 'finished'",
       {"-journal"},
       "finished"},
      {"a log beside an empty journal",
       "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO entries(text) VALUES('in the log')",
       {"-wal"},
       "in the file,in the log",
       {{"-journal", ""}}},
  };
  for (const Case& c : cases) {
    for (const bool throughLink : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (throughLink ? ", chosen through a link" : ""));
      TempDir live;
      TempDir backupFolder;
      TempDir linkFolder;
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((live.path() + "live.db").c_str(), &db), SQLITE_OK);
      Exec(db,
           "CREATE TABLE entries(text TEXT, padding BLOB); "
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
           "INSERT INTO entries SELECT 'in the file', zeroblob(400) FROM n");
      Exec(db, c.statements);
      const std::string backup = backupFolder.path() + "backup.db";
      WriteFileBytes(backup, ReadFileBytes(live.path() + "live.db"));
      for (const std::string& side : c.sideFiles) {
        ASSERT_TRUE(Exists(live.path() + "live.db" + side)) << side;
        WriteFileBytes(backup + side, ReadFileBytes(live.path() + "live.db" + side));
      }
      sqlite3_close(db);
      for (const auto& [side, bytes] : c.written) WriteFileBytes(backup + side, bytes);
      const std::string link = linkFolder.path() + "latest.db";
      ASSERT_EQ(symlink(backup.c_str(), link.c_str()), 0);
      const std::map<std::string, std::string> chosenBefore = FolderFiles(backupFolder.path());

      RecordingPrompts restoring;
      restoring.answers = {true};
      restoring.backupFile = throughLink ? link : backup;
      RestoreDatabaseCommand(dir.path(), kStateStopped, restoring);
      EXPECT_EQ(restoring.LastText(), "The backup has been restored.");
      EXPECT_EQ(FolderFiles(backupFolder.path()), chosenBefore);
      EXPECT_EQ(FolderFiles(linkFolder.path()).size(), 1u);
      std::vector<std::string> dataFolder;
      for (const auto& [name, bytes] : FolderFiles(dir.path())) dataFolder.push_back(name);
      EXPECT_EQ(dataFolder, std::vector<std::string>{"quillbook.db"});
      EXPECT_EQ(QueryText(database, "SELECT group_concat(DISTINCT text) FROM entries"), c.texts);
      EXPECT_EQ(QueryText(database, "PRAGMA quick_check"), "ok");
    }
  }
}

TEST_F(DatabaseCommands, RestoreWorksWithoutADatabaseAndWhenTheLastQueryNeverSucceeded) {
  unlink(database.c_str());
  const std::string backup = dir.path() + "backup.db";
  WriteFileBytes(backup, kSqliteHeader + "backup");
  prompts.answers = {true};
  prompts.backupFile = backup;
  RestoreDatabaseCommand(dir.path(), kStateUnknown, prompts);
  EXPECT_EQ(prompts.LastText(), "The backup has been restored.");
  EXPECT_EQ(ReadFileBytes(database), kSqliteHeader + "backup");
}

TEST_F(DatabaseCommands, RestoreRefusesWhatIsNoDatabaseAndACancelledChoice) {
  const std::string notes = dir.path() + "notes.txt";
  WriteFileBytes(notes, "not a database");
  prompts.answers = {true, true};
  prompts.backupFile = notes;
  RestoreDatabaseCommand(dir.path(), kStateStopped, prompts);
  EXPECT_EQ(prompts.messages.back().icon, MessageIcon::Error);
  EXPECT_EQ(ReadFileBytes(database), kSqliteHeader + "old data");

  prompts.messages.clear();
  prompts.backupFile = "";
  RestoreDatabaseCommand(dir.path(), kStateStopped, prompts);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_EQ(ReadFileBytes(database), kSqliteHeader + "old data");
}

// A restore that fails says why, naming the file that stopped it, keeps the
// old database and leaves no temporary file.
TEST_F(DatabaseCommands, FailedRestoreSaysWhyAndLeavesTheOldDatabase) {
  struct Case {
    const char* what;
    // Makes the fault, given the backup's path; returns the reason shown.
    std::function<std::string(const std::string&)> fault;
  } cases[] = {
      {"a database path that is a folder with content",
       [this](const std::string&) {
         unlink(database.c_str());
         EXPECT_EQ(mkdir(database.c_str(), 0700), 0);
         WriteFileBytes(database + "/keep", "x");
         return database + " cannot be replaced: Is a directory.";
       }},
      {"a journal beside the backup that cannot be read",
       [](const std::string& backup) {
         EXPECT_EQ(mkdir((backup + "-journal").c_str(), 0700), 0);
         return "The backup's side file " + backup + "-journal cannot be read: Is a directory.";
       }},
      {"a log beside the backup that cannot be read",
       [](const std::string& backup) {
         EXPECT_EQ(mkdir((backup + "-wal").c_str(), 0700), 0);
         return "The backup's side file " + backup + "-wal cannot be read: Is a directory.";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    TempDir backupFolder;
    database = data.path() + "quillbook.db";
    WriteFileBytes(database, kSqliteHeader + "old data");
    const std::string backup = backupFolder.path() + "backup.db";
    WriteFileBytes(backup, kSqliteHeader);
    const std::string reason = c.fault(backup);
    RecordingPrompts restoring;
    restoring.answers = {true};
    restoring.backupFile = backup;
    RestoreDatabaseCommand(data.path(), kStateStopped, restoring);
    EXPECT_EQ(restoring.LastText(), "Failed to replace the database.\n" + reason);
    EXPECT_EQ(restoring.messages.back().icon, MessageIcon::Error);
    if (Exists(database + "/keep")) EXPECT_EQ(ReadFileBytes(database + "/keep"), "x");
    else EXPECT_EQ(ReadFileBytes(database), kSqliteHeader + "old data");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"quillbook.db"});
  }
}

}  // namespace
