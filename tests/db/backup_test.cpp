// The online backup: a complete private copy, or no file at all.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "db_test_support.h"
#include "tests/common/small_file_system.h"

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

// A copy that finds no room for itself in its folder is not begun; one whose
// writes are cut off in the middle (a disk filled by others, a file size
// limit) fails. Either way nothing of it stays behind (neither the file nor
// the journal SQLite wrote beside it), the last good copy stays as it was,
// and where room was missing the reason says how much.
TEST_F(DbTest, BackupWithoutRoomKeepsTheLastCopyAndLeavesNothingElse) {
  // Larger than one step of the copy: a step that fails after others has
  // its journal beside the copy.
  ASSERT_EQ(connection->Exec("CREATE TABLE padding(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                             "WHERE i<3000) INSERT INTO padding SELECT zeroblob(4000) FROM n"),
            SQLITE_OK);
  const uintmax_t size = Count("PRAGMA page_count") * Count("PRAGMA page_size");
  const struct {
    const char* what;
    uintmax_t room;       // of the copy's folder
    uintmax_t sizeLimit;  // of every file written, 0 for none
    const char* seen;
  } cases[] = {
      {"no room for the copy", size / 2, 0,
       "failed, no room: the copy needs .* KB of it kept for the logs, and .*/copies has .* free \\(.* too "
       "little\\); quillbook_mirror\\.db \\(the older copy\\)"},
      {"writes cut off in the middle", 4 * size, size / 2,
       "failed, no room: ; quillbook_mirror\\.db \\(the older copy\\)"},
  };
  const std::string folder = dir.path() + "copies";
  std::filesystem::create_directory(folder);
  for (const auto& c : cases) {
    const std::string seen = RunOnSmallFileSystem(folder, c.room, [&] {
      WriteFileBytes(folder + "/quillbook_mirror.db", "an older copy");
      auto copier = OpenConnection();
      if (c.sizeLimit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.sizeLimit, c.sizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::string noRoom;
      std::string seen = copier->BackupToFile(folder + "/quillbook_mirror.db", &noRoom) ? "copied" : "failed";
      seen += ", no room: " + noRoom + "; ";
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        seen += entry.path().filename().string() + " ";
      }
      const bool kept = ReadFileBytes(folder + "/quillbook_mirror.db") == "an older copy";
      return seen + (kept ? "(the older copy)" : "(not the older copy)");
    });
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_TRUE(std::regex_match(seen, std::regex(c.seen))) << c.what << ": " << seen;
  }
}
