// The index of the log on a nearly full data folder: SQLite maps it and
// writes through the mapping, so a page the file system cannot back would
// end the process with SIGBUS. Its pages are allocated before they are
// mapped: a write the folder cannot take gets the full-folder error, and the
// process goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>

#include "db_test_support.h"
#include "platform/sqlite/sqlite_library.h"
#include "service/db/room_for_copy.h"
#include "tests/common/in_child.h"
#include "tests/common/other_program.h"
#include "tests/common/refused_allocation.h"
#include "tests/common/small_file_system.h"

namespace {

// Opens the database and books an entry in a child process, as a start of
// the service does: "saved", "full" (refused with the full-folder error),
// "error <code>", or how it ended without an answer.
std::string WriteInChild(const std::string& path) {
  return InChild([&path] {
    QuillbookDbConnection c;
    c.templatePath = RefDbPath();
    c.Open(path);
    if (!c.open) return std::string(c.failedForWantOfRoom ? "full" : "not opened");
    const int result = c.RunWrite([&c] {
      c.ExecOrThrow("INSERT INTO spendings(project, date, amount, user, spendingtype) VALUES(1, 45000, 1, 2, 1)");
      return 0;
    });
    return result == 0 ? std::string("saved") : c.failedForWantOfRoom ? std::string("full") : "error " + std::to_string(result);
  });
}

// Removes what the folder holds but the mounted file system's own folders.
void EmptyFolder(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != "lost+found") std::filesystem::remove_all(entry.path());
  }
}

// On ext4 with delayed allocation, with blocks of 1 KB (where SQLite's one
// byte per 4 KB page backs a quarter of it) and of 4 KB: a database in
// write-ahead-log mode without its log, the folder filled to each amount of
// free room from none to more than the index and a write take, then an
// open and a write. None ends by a signal; each is saved or refused as full.
TEST(LogIndex, AWriteOnANearlyFullExt4FolderIsRefusedAsFullNeverEndsTheProcess) {
  TempDir dir;
  const std::string folder = dir.path() + "data";
  std::filesystem::create_directory(folder);
  for (const int blockBytes : {1024, 4096}) {
    const std::string seen = RunOnSmallExt4(folder, 16, blockBytes, [&] {
      const std::string path = folder + "/quillbook.db";
      {
        QuillbookDbConnection made;
        made.templatePath = RefDbPath();
        made.Open(path);
        if (!made.open) return std::string("no database");
      }
      const std::string database = ReadFileBytes(path);
      std::string seen;
      for (uintmax_t free = 0; free <= 128 * 1024; free += 4096) {
        EmptyFolder(folder);
        WriteFileBytes(path, database);
        LeaveFree(folder, free);
        seen += std::to_string(free / 1024) + " KB: " + WriteInChild(path) + "; ";
      }
      return seen;
    });
    if (seen.empty()) GTEST_SKIP() << "mounting an ext4 image needs root, mkfs.ext4 and a loop device";
    // From full at first to saved at last, whatever the room in between.
    EXPECT_TRUE(std::regex_match(seen, std::regex("0 KB: full; ([0-9]+ KB: (full|saved); )*128 KB: saved; ")))
        << blockBytes << "-byte blocks: " << seen;
  }
}

// A database with the log of a committed compaction beside it (as a
// process cut off leaves it, without the log's index): the database's bytes
// and the log's.
std::pair<std::string, std::string> DatabaseWithALeftLog(const std::string& folder) {
  const std::string path = folder + "compacted.db";
  {
    QuillbookDbConnection made;
    made.templatePath = RefDbPath();
    made.Open(path);
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE filler(x);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
               "INSERT INTO filler SELECT randomblob(3000) FROM n;"
               "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0; VACUUM",
               nullptr, nullptr, nullptr);
  std::pair<std::string, std::string> files{ReadFileBytes(path), ReadFileBytes(path + "-wal")};
  sqlite3_close(db);
  return files;
}

// Where the file system copies on write (btrfs: room allocated ahead is no
// room for the writes through the mapping) and where its blocks are smaller
// than SQLite's pages and it cannot allocate ahead (ext2, ext3 with 1 KB
// blocks): a start on a database with a left log (which the opening indexes
// anew) and a write, the folder filled to each amount of free room from
// none to more than they take. None ends by a signal; each is saved or
// refused as full.
TEST(LogIndex, AStartOnALeftLogAndAWriteNeverEndTheProcessOnAnyFileSystem) {
  TempDir dir;
  StartSqliteLibrary();
  const auto [database, log] = DatabaseWithALeftLog(dir.path());
  ASSERT_GT(log.size(), 1000u * 4096) << "no log of the compaction";
  const std::string folder = dir.path() + "data";
  std::filesystem::create_directory(folder);
  const struct {
    const char* name;
    int megabytes;
    const char* makeIt;
  } kSystems[] = {
      {"btrfs", 128, "mkfs.btrfs -q -f"},
      {"ext2 with 1 KB blocks", 24, "mkfs.ext2 -q -F -m 0 -b 1024"},
      {"ext3 with 1 KB blocks", 24, "mkfs.ext3 -q -F -m 0 -b 1024"},
  };
  for (const auto& system : kSystems) {
    const std::string seen = RunOnSmallLoopFileSystem(folder, system.megabytes, system.makeIt, [&] {
      const std::string path = folder + "/quillbook.db";
      std::string seen;
      for (uintmax_t free = 0; free <= 128 * 1024; free += 8192) {
        EmptyFolder(folder);
        WriteFileBytes(path, database);
        WriteFileBytes(path + "-wal", log);
        LeaveFree(folder, free);
        seen += std::to_string(free / 1024) + " KB: " + WriteInChild(path) + "; ";
      }
      return seen;
    });
    if (seen.empty()) {
      std::cout << "skipped " << system.name << ": mounting it needs root, its mkfs and a loop device\n";
      continue;
    }
    EXPECT_TRUE(std::regex_match(seen, std::regex("0 KB: full; ([0-9]+ KB: (full|saved); )*128 KB: saved; ")))
        << system.name << ": " << seen;
  }
}

// On btrfs, where another program opened the database before this process
// (idle beside it, or holding a snapshot so that the log cannot start
// again), the index of its log is copied on write, and every write through
// its mapping needs new room. The folder filled to each amount of free
// room from none to more than a write takes: none ends by a signal, each is
// saved or refused as full, and writes go through again once room is freed.
TEST(LogIndex, AWriteBesideAnotherProgramThatMadeTheIndexNeverEndsTheProcessOnBtrfs) {
  TempDir dir;
  const std::string folder = dir.path() + "data";
  std::filesystem::create_directory(folder);
  for (const bool snapshot : {false, true}) {
    const std::string seen = RunOnSmallLoopFileSystem(folder, 128, "mkfs.btrfs -q -f", [&] {
      const std::string path = folder + "/quillbook.db";
      {
        QuillbookDbConnection made;
        made.templatePath = RefDbPath();
        made.Open(path);
        if (!made.open) return std::string("no database");
      }
      OtherProgram other(path, snapshot);
      if (!other.Ready()) return std::string("no other program");
      std::string seen;
      for (uintmax_t free = 0; free <= 160 * 1024; free += 8192) {
        LeaveFree(folder, free);
        seen += std::to_string(free / 1024) + " KB: " + WriteInChild(path) + "; ";
      }
      std::filesystem::remove(folder + "/filler");
      sync();  // btrfs counts the room freed once its transaction is written
      return seen + "with room: " + WriteInChild(path);
    });
    if (seen.empty()) GTEST_SKIP() << "mounting a btrfs image needs root, mkfs.btrfs and a loop device";
    EXPECT_TRUE(std::regex_match(seen, std::regex("([0-9]+ KB: (full|saved); )+with room: saved")))
        << (snapshot ? "holding a snapshot: " : "idle: ") << seen;
  }
}

// Opens the database and books an entry in a child process while another
// program has it open; once the other program has ended (`between`, in
// this process) the child closes its connection, the last of the index's
// users: "closed", or how it ended without an answer.
std::string CloseInChildAfter(const std::string& path, const std::function<void()>& between) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    std::string seen;
    {
      QuillbookDbConnection c;
      c.Open(path);
      const int result = c.open ? c.RunWrite([&c] {
        c.ExecOrThrow("INSERT INTO spendings(project, date, amount, user, spendingtype) VALUES(1, 45000, 1, 2, 1)");
        return 0;
      }) : -1;
      seen = result == 0 ? "saved" : "not saved";
      (void)!write(fromChild[1], "w", 1);
      char go = 0;
      (void)!read(toChild[0], &go, 1);
    }
    seen += ", closed";
    (void)!write(fromChild[1], seen.data(), seen.size());
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  char wrote = 0;
  if (read(fromChild[0], &wrote, 1) == 1) between();
  (void)!write(toChild[1], "g", 1);
  close(toChild[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(fromChild[0], buffer, sizeof(buffer))) > 0;) seen.append(buffer, n);
  close(fromChild[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return seen.find("closed") != std::string::npos ? seen : "ended unanswered, exit code " + std::to_string(WEXITSTATUS(status));
}

// On btrfs, where another program made the index of the log and has ended
// since, this process is the index's last user, and its last close plays the
// log into the database and writes the index through its mapping. On a
// folder filled to each amount of free room from none to more than that
// takes, the close never ends by a signal: where the room is not there it
// leaves the log as it is, and the next opening finds every entry.
TEST(LogIndex, TheLastCloseBesideAnIndexAnotherProgramMadeNeverEndsTheProcessOnBtrfs) {
  TempDir dir;
  const std::string folder = dir.path() + "data";
  std::filesystem::create_directory(folder);
  const std::string seen = RunOnSmallLoopFileSystem(folder, 128, "mkfs.btrfs -q -f", [&] {
    const std::string path = folder + "/quillbook.db";
    std::string seen;
    for (uintmax_t free = 0; free <= 192 * 1024; free += 16384) {
      EmptyFolder(folder);
      {
        QuillbookDbConnection made;
        made.templatePath = RefDbPath();
        made.Open(path);
        if (!made.open) return std::string("no database");
      }
      OtherProgram other(path, false);
      if (!other.Ready()) return std::string("no other program");
      seen += std::to_string(free / 1024) + " KB: " + CloseInChildAfter(path, [&] {
        other.End();
        LeaveFree(folder, free);
      });
      std::filesystem::remove(folder + "/filler");
      sync();
      QuillbookDbConnection after;
      after.Open(path);
      seen += after.open ? ", " + std::to_string(after.QueryInt64("SELECT COUNT(*) FROM spendings WHERE date = 45000")) +
                               " found; "
                         : ", not opened; ";
    }
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "mounting a btrfs image needs root, mkfs.btrfs and a loop device";
  EXPECT_TRUE(std::regex_match(seen, std::regex("([0-9]+ KB: saved, closed, 1 found; )+"))) << seen;
}

// A write of far more pages than the block of the index each write keeps
// in hand, where the index cannot grow beyond its first two blocks (8,158
// frames): refused as full, before its commit is written, so that nothing
// of it is found in the files after the process is cut off; and a write
// goes through once the index can grow. The commit alone crosses the two
// blocks' end (8,400 pages, those the cache let go of on the way within
// them), with a cache that holds them all for the commit, and the pages let
// go of on the way cross it (9,400).
TEST(LogIndex, AWriteLargerThanTheIndexCanTakeIsRefusedBeforeItsCommit) {
  const struct {
    int pages;
    int cacheKb;  // 0: SQLite's own size
  } kWrites[] = {{8400, 0}, {8400, 200000}, {9400, 0}};
  for (const auto& write : kWrites) {
    TempDir dir;
    const std::string path = dir.path() + "quillbook.db";
    {
      QuillbookDbConnection made;
      made.templatePath = RefDbPath();
      made.Open(path);
      ASSERT_TRUE(made.open);
      made.ExecOrThrow(
          "CREATE TABLE filler(x);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(write.pages) +
          ") INSERT INTO filler SELECT randomblob(3500) FROM n");
    }
    QuillbookDbConnection c;
    c.Open(path);
    ASSERT_TRUE(c.open);
    if (write.cacheKb > 0) c.ExecOrThrow("PRAGMA cache_size=-" + std::to_string(write.cacheKb));
    std::string seen;
    {
      // As a folder that fills at that moment leaves it.
      const RefusedAllocation refused(ENOSPC, 2 * 32768);
      const int result = c.RunWrite([&c] {
        c.ExecOrThrow("UPDATE filler SET x = zeroblob(3500)");
        return 0;
      });
      seen = result == 0 ? "saved" : c.failedForWantOfRoom ? "refused as full" : "refused, " + std::to_string(result);
    }
    // The files as a process cut off now leaves them; its log's index is made anew.
    const std::string cut = dir.path() + "cut.db";
    std::filesystem::copy_file(path, cut);
    std::filesystem::copy_file(path + "-wal", cut + "-wal");
    sqlite3* db = nullptr;
    sqlite3_open(cut.c_str(), &db);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM filler WHERE x = zeroblob(3500)", -1, &count, nullptr);
    seen += ", " + std::to_string(sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1) +
            " found after the cut";
    sqlite3_finalize(count);
    sqlite3_close(db);
    const int again = c.RunWrite([&c] {
      c.ExecOrThrow("UPDATE filler SET x = zeroblob(3000) WHERE rowid = 1");
      return 0;
    });
    seen += again == 0 ? ", then saved" : ", then refused";
    EXPECT_EQ(seen, "refused as full, 0 found after the cut, then saved") << write.pages << " pages, cache " << write.cacheKb << " KB";
  }
}

// The start's compaction on a folder where the index of its log cannot grow
// beyond its first block: it fails as a full folder, not as a failing disk,
// and the log it wrote is emptied again.
TEST(LogIndex, ACompactionTheIndexCannotTakeFailsAsAFullFolder) {
  TempDir dir;
  const std::string path = dir.path() + "quillbook.db";
  QuillbookDbConnection c;
  c.templatePath = RefDbPath();
  c.Open(path);
  ASSERT_TRUE(c.open);
  // Written a part at a time, so that the log never outgrows the index's
  // first block; the compaction writes every page into it at once.
  c.ExecOrThrow("CREATE TABLE filler(x)");
  for (int part = 0; part < 6; ++part) {
    c.ExecOrThrow(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO filler SELECT randomblob(3500) FROM n; PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ASSERT_EQ(std::filesystem::file_size(path + "-shm"), 32768u);
  std::string seen;
  {
    const RefusedAllocation refused(ENOSPC, 32768);
    seen = c.Compact().note;
  }
  EXPECT_EQ(seen, "the compaction failed (database or disk is full (No space left on device)); the log it wrote is "
                  "emptied again");
}

}  // namespace

// What the last close plays back into the database is the pages of the
// frames not yet played back, each once, not the log file, which keeps its
// size after a checkpoint: a write that changes the same pages again and
// again adds frames, not pages. Once played back there is nothing.
TEST(LogIndex, WhatPlayingTheLogBackWritesIsEachPageNotYetPlayedBackOnce) {
  TempDir dir;
  const std::string path = dir.path() + "quillbook.db";
  QuillbookDbConnection c;
  c.templatePath = RefDbPath();
  c.Open(path);
  ASSERT_TRUE(c.open);
  c.ExecOrThrow("PRAGMA wal_autocheckpoint=0");
  const std::int64_t pageSize = c.QueryInt64("PRAGMA page_size");
  const auto book = [&c](int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_EQ(c.RunWrite([&c] {
        c.ExecOrThrow("UPDATE configs SET value=value||'x' WHERE name='Version'");
        return 0;
      }), 0);
    }
  };
  book(1);
  const uintmax_t once = c.LogToPlayBackNow();
  EXPECT_GT(once, 0u);
  EXPECT_EQ(once % pageSize, 0u);
  book(200);
  const uintmax_t log = std::filesystem::file_size(path + "-wal");
  EXPECT_GT(log, 100 * static_cast<uintmax_t>(pageSize));
  EXPECT_LE(c.LogToPlayBackNow(), 2 * once) << "a log of " << log << " bytes";
  EXPECT_EQ(LogToPlayBack(path), c.LogToPlayBackNow()) << "told to those without a connection";
  EXPECT_EQ(c.EmptyLog(), "");
  EXPECT_EQ(c.LogToPlayBackNow(), 0u);
  EXPECT_EQ(LogToPlayBack(path), 0u);
}
