// The online backup: a complete private copy, or no file at all.
#include <sys/stat.h>

#include <fstream>

#include "db_test_support.h"

namespace {

std::int64_t VersionIn(const std::string& path) {
  QuillbookDbConnection copy;
  if (sqlite3_open_v2(path.c_str(), &copy.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  copy.open = true;
  return copy.QueryInt64("SELECT CAST(value AS INTEGER) FROM configs WHERE name='Version'");
}

// Every file but the open database's own write-ahead log and its index.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name != "quillbook.db-wal" && name != "quillbook.db-shm") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(DbTest, BackupIsACompletePrivateCopyThatReplacesTheOldOne) {
  const std::string target = dir.path() + "quillbook_mirror.db";
  {
    std::ofstream old(target);
    old << "an older copy";
  }
  ASSERT_EQ(connection->Exec("INSERT INTO configs(name,value) VALUES('Marker','copied')"), SQLITE_OK);
  EXPECT_TRUE(connection->BackupToFile(target));
  struct stat info{};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(VersionIn(target), 144);
  QuillbookDbConnection copy;
  ASSERT_EQ(sqlite3_open_v2(target.c_str(), &copy.db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(copy.QueryInt64("SELECT COUNT(*) FROM configs WHERE name='Marker'"), 1);
  // A single file, not a database that needs its log file beside it.
  Statement mode(copy, "PRAGMA journal_mode");
  ASSERT_TRUE(mode.Step());
  EXPECT_EQ(mode.ColumnText(0), "delete");
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"quillbook.db", "quillbook_mirror.db"}));
}

TEST_F(DbTest, FailedBackupLeavesNoFileBehind) {
  // A missing folder, and a destination that cannot be replaced (a folder).
  std::filesystem::create_directory(dir.path() + "taken.db");
  const struct {
    std::string path;
    int errorLines;
  } cases[] = {{dir.path() + "nofolder/copy.db", 1}, {dir.path() + "taken.db", 0}};
  for (const auto& c : cases) {
    log.Clear();
    EXPECT_FALSE(connection->BackupToFile(c.path)) << c.path;
    EXPECT_EQ(static_cast<int>(log.Errors().size()), c.errorLines) << c.path;
    if (c.errorLines == 1) {
      EXPECT_EQ(log.Errors()[0].rfind("DBError. SQL: ", 0), 0u);
    }
  }
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"quillbook.db", "taken.db"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "taken.db"));
}

TEST_F(DbTest, CheckedBackupNeedsTheAdministrator) {
  const std::string target = dir.path() + "download.db";
  connection->currentUser = &user1;
  try {
    connection->BackupToFileChecked(target);
    FAIL() << "no exception";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, ResultCode::AccessDenied);
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  connection->currentUser = &admin;
  EXPECT_TRUE(connection->BackupToFileChecked(target));
}
