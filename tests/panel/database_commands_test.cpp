// Erase and restore of the database file: the refusals while a service may
// run or a process holds the file, the questions, the journal files that
// must go with the database, and a restore that never leaves half a file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "panel/logic/database_commands.h"
#include "panel/logic/service_status.h"
#include "tests/common/temp_dir.h"
#include "tests/panel/panel_fakes.h"

namespace {

const char* const kRefusal =
    "This action can be performed only when the service is not running. Please stop the service first.";
const std::string kSqliteHeader("SQLite format 3\0", 16);

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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

TEST_F(DatabaseCommands, EraseRemovesTheDatabaseWithItsJournalFiles) {
  AddSideFiles();
  prompts.answers = {true};
  EraseDatabaseCommand(dir.path(), kStateStopped, prompts);
  EXPECT_EQ(prompts.LastText(), "The database has been deleted.");
  EXPECT_FALSE(Exists(database));
  for (const std::string& side : DatabaseSideFiles(database)) EXPECT_FALSE(Exists(side)) << side;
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

TEST_F(DatabaseCommands, FailedReplaceLeavesNoTemporaryFile) {
  // A database path that cannot be replaced: a folder with content.
  unlink(database.c_str());
  ASSERT_EQ(mkdir(database.c_str(), 0700), 0);
  WriteFileBytes(database + "/keep", "x");
  const std::string backup = dir.path() + "backup.db";
  WriteFileBytes(backup, kSqliteHeader);
  prompts.answers = {true};
  prompts.backupFile = backup;
  RestoreDatabaseCommand(dir.path(), kStateStopped, prompts);
  EXPECT_EQ(prompts.LastText(), "Failed to replace the database.");
  EXPECT_EQ(prompts.messages.back().icon, MessageIcon::Error);
  EXPECT_EQ(ReadFileBytes(database + "/keep"), "x");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".restore."), std::string::npos) << entry.path();
  }
}

}  // namespace
