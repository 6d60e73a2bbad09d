// The service on a data folder whose file system copies on write (btrfs):
// every block written anew there takes new room while the one it replaces
// is held until the file system's next commit. Loop-mounted, as root only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "common/ini_file.h"
#include "runtime_test_support.h"
#include "service/db/pool.h"
#include "service/runtime/quillbook_dm.h"
#include "tests/common/cut_off_write.h"
#include "tests/common/in_child.h"
#include "tests/common/other_program.h"
#include "tests/common/small_file_system.h"

namespace {

// What the activity log says of the start's compaction.
std::string CompactionSaid(const std::string& data) {
  std::ifstream in(data + "usrlog.txt", std::ios::binary);
  std::string said;
  for (std::string line; std::getline(in, line);) {
    for (const char* told : {"is not compacted at this start", "is compacted at this start"}) {
      const size_t at = line.find(told);
      if (at != std::string::npos) said += line.substr(at, line.find('\r') - at);
    }
  }
  return said.empty() ? "compacted at this start" : said;
}

// On btrfs the checkpoint that plays the compaction's log back into the
// database writes every page of it anew: with room for the log but not for
// that copy too (1.0 to 2.0 times the database free), the compaction would
// leave the folder full with the log as large as the database, and where
// another program has the database open (the index of the log is then
// that program's, copied on write), both would end by SIGBUS. The start
// compacts only with room for all of it; either way it reports, and the
// folder can book afterwards.
TEST(CopyOnWriteFolder, TheStartCompactsOnlyWithRoomForPlayingTheLogBack) {
  TempDir made;
  const std::string database = made.path() + "quillbook.db";
  std::filesystem::copy_file(PLANDORU_REF_DB, database);
  RunSqlAndDie(database,
               "PRAGMA journal_mode=WAL; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
               "INSERT INTO configs(name, value) SELECT 'filler' || i, zeroblob(4000) FROM n; "
               "PRAGMA wal_checkpoint(TRUNCATE)");
  const uintmax_t size = std::filesystem::file_size(database);
  const struct {
    double timesTheDatabase;  // free before the start
    bool otherProgram;        // has the database open through the start
    const char* seen;
  } cases[] = {
      {1.3, false, "started, reported; is not compacted at this start: the copy needs .* too little\\); booked; no log"},
      {1.9, true, "started, reported; is not compacted at this start: the copy needs .* too little\\); booked; no log; the other "
                  "program ended"},
      {2.8, false, "started, reported; compacted at this start; booked; no log"},
  };
  for (const auto& c : cases) {
    InstallTree tree;
    const std::string data = tree.DataDir();
    const std::string settings = ReadFileBytes(data + "config.ini");
    const std::string seen = RunOnSmallLoopFileSystem(data, 128, "mkfs.btrfs -q -f", [&] {
      WriteFileBytes(data + "config.ini", settings);
      std::filesystem::copy_file(database, data + "quillbook.db");
      std::unique_ptr<OtherProgram> other;
      if (c.otherProgram) {
        other = std::make_unique<OtherProgram>(data + "quillbook.db", false);
        if (!other->Ready()) return std::string("no other program");
      }
      LeaveFree(data, static_cast<uintmax_t>(c.timesTheDatabase * static_cast<double>(size)));
      std::string seen = InChild([&] {
        TQuillbookDM module(tree.ProgramDir());
        std::string seen = module.Start() ? "started" : "refused";
        if (IniReadString("StartUp", "OK", "", data + "startlog.txt") == "1") seen += ", reported";
        seen += "; " + CompactionSaid(data);
        if (module.pool) {
          PooledConnection connection(*module.pool);
          const int result = connection->RunWrite([&connection] {
            connection->ExecOrThrow("INSERT INTO spendings(project, date, amount, user, spendingtype) "
                                    "VALUES(1, 45000, 1, 2, 1)");
            return 0;
          });
          seen += result == 0 ? "; booked" : "; not booked";
        }
        return seen;
      });
      const std::string otherEnded = other ? "; the other program " + other->End() : "";
      std::error_code absent;
      const uintmax_t log = std::filesystem::file_size(data + "quillbook.db-wal", absent);
      seen += absent ? "; no log" : "; log " + std::to_string(log) + " bytes";
      return seen + otherEnded;
    });
    if (seen.empty()) GTEST_SKIP() << "mounting a btrfs image needs root, mkfs.btrfs and a loop device";
    EXPECT_TRUE(std::regex_match(seen, std::regex(c.seen))) << c.timesTheDatabase << " times the database free"
                                                            << (c.otherProgram ? ", held" : "") << ": " << seen;
  }
}

// The log the service writes runs to about 4 MB between checkpoints, but
// only the pages of its frames not yet played back are written into the
// database by the stop, each once, and bookings touch few pages. With 1 to 3
// MB free and that log, bookings are saved: so are the lines that an
// administrator reads of them (failed logins, refusals, the stop), and the
// stop ends without a signal.
TEST(CopyOnWriteFolder, LogLinesAreWrittenWhileBookingsAreSaved) {
  InstallTree tree;
  const std::string data = tree.DataDir();
  const std::string settings = ReadFileBytes(data + "config.ini");
  const std::string seen = RunOnSmallLoopFileSystem(data, 128, "mkfs.btrfs -q -f", [&] {
    WriteFileBytes(data + "config.ini", settings);
    std::string seen = InChild([&] {
      TQuillbookDM module(tree.ProgramDir());
      if (!module.Start()) return std::string("refused");
      const auto book = [&module] {
        PooledConnection connection(*module.pool);
        return connection->RunWrite([&connection] {
          connection->ExecOrThrow("INSERT INTO spendings(project, date, amount, user, spendingtype) "
                                  "VALUES(1, 45000, 1, 2, 1)");
          return 0;
        });
      };
      for (int i = 0; i < 400; ++i) static_cast<void>(book());
      std::error_code absent;
      const uintmax_t log = std::filesystem::file_size(data + "quillbook.db-wal", absent);
      if (log < (3u << 20)) return "a log of " + std::to_string(log) + " bytes";
      std::string seen;
      for (const uintmax_t free : {3000u << 10, 2000u << 10, 1000u << 10}) {
        LeaveFree(data, free);
        int saved = 0;
        for (int i = 0; i < 20; ++i) {
          saved += book() == 0 ? 1 : 0;
          module.WriteLog(LOG_USER, "probe " + std::to_string(free >> 10) + " " + std::to_string(i));
        }
        int written = 0;
        for (const auto& line : Lines(ReadFileBytes(data + "usrlog.txt"))) {
          written += line.find("probe " + std::to_string(free >> 10) + " ") != std::string::npos ? 1 : 0;
        }
        seen += std::to_string(free >> 10) + " KB free: " + std::to_string(saved) + " saved, " +
                std::to_string(written) + " written; ";
      }
      return seen;
    });
    const std::vector<std::string> usr = Lines(ReadFileBytes(data + "usrlog.txt"));
    return seen + "stop: " + (!usr.empty() && usr.back().ends_with(" End") ? "End written" : "no End");
  });
  if (seen.empty()) GTEST_SKIP() << "mounting a btrfs image needs root, mkfs.btrfs and a loop device";
  EXPECT_EQ(seen, "3000 KB free: 20 saved, 20 written; 2000 KB free: 20 saved, 20 written; 1000 KB free: 20 saved, "
                  "20 written; stop: End written");
}

}  // namespace
