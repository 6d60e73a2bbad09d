// The data module's start and stop, the start result and the log writer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <vector>

#include "common/ini_file.h"
#include "common/log_support.h"
#include "common/text.h"
#include "runtime_test_support.h"
#include "service/db/pool.h"
#include "service/db/transaction.h"
#include "service/db/room_for_copy.h"
#include "tests/common/cut_off_write.h"
#include "tests/common/refused_allocation.h"
#include "tests/common/small_file_system.h"
#include "service/runtime/quillbook_dm.h"

namespace {

bool HasLine(const std::string& file, const std::string& suffix) {
  for (const auto& line : Lines(ReadFileBytes(file))) {
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// Runs run() with the tree's data folder on a small file system of its own
// (RunOnSmallFileSystem) that holds the tree's config.ini: "" where no test
// may mount one.
std::string OnSmallDataFolder(const InstallTree& tree, uintmax_t bytes, const std::function<std::string()>& run,
                              int files = 0) {
  const std::string settings = ReadFileBytes(tree.DataDir() + "config.ini");
  return RunOnSmallFileSystem(tree.DataDir(), bytes, [&] {
    WriteFileBytes(tree.DataDir() + "config.ini", settings);
    return run();
  }, files);
}

// The same on a loop-mounted file system that makeIt makes
// (RunOnSmallLoopFileSystem: as root only).
std::string OnLoopDataFolder(const InstallTree& tree, int megabytes, const std::string& makeIt,
                             const std::function<std::string()>& run) {
  const std::string settings = ReadFileBytes(tree.DataDir() + "config.ini");
  return RunOnSmallLoopFileSystem(tree.DataDir(), megabytes, makeIt, [&] {
    WriteFileBytes(tree.DataDir() + "config.ini", settings);
    return run();
  });
}

TEST(DataModule, StartWritesLogsAndResultAndStopsInOrder) {
  InstallTree tree;
  {
    TQuillbookDM module(tree.ProgramDir());
    ASSERT_TRUE(module.Start()) << ReadFileBytes(tree.DataDir() + "startlog.txt");
    EXPECT_EQ(module.ListeningPort(), tree.Port());
    EXPECT_EQ(module.dataDir, tree.DataDir());
    EXPECT_EQ(module.templatesDir, tree.ProgramDir() + "../templates/");
    // What the web side knows of the service is set once, before the first request.
    EXPECT_EQ(module.webEnv.templatesDir, module.templatesDir);
    EXPECT_EQ(module.webEnv.dataDir, tree.DataDir());
    EXPECT_EQ(module.webEnv.programDir, tree.ProgramDir());
    EXPECT_EQ(module.webEnv.scheme, "http://");
    EXPECT_EQ(module.webEnv.port, tree.Port());
    EXPECT_EQ(IniReadString("StartUp", "OK", "", tree.DataDir() + "startlog.txt"), "1");
    EXPECT_EQ(IniReadString("StartUp", "ErrorMsg", "x", tree.DataDir() + "startlog.txt"), "");
    // An 8-bit file, as the control panel reads it.
    EXPECT_NE(ReadFileBytes(tree.DataDir() + "startlog.txt").substr(0, 2), "\xFF\xFE");
  }
  const auto usr = Lines(ReadFileBytes(tree.DataDir() + "usrlog.txt"));
  ASSERT_GE(usr.size(), 7u);
  const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
  EXPECT_TRUE(std::regex_match(usr[0], std::regex("Merrow Plandoru activity log " + date)));
  EXPECT_TRUE(std::regex_match(usr[1], std::regex(date + " 4 Merrow Plandoru 1\\.5\\.5 started")));
  const std::vector<std::string> tail = {"4 Stopping", "4 Webserver stopped", "4 Stopping background worker",
                                         "4 Background worker stopped", "4 End"};
  ASSERT_GE(usr.size(), tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    const std::string& line = usr[usr.size() - tail.size() + i];
    EXPECT_EQ(line.substr(20), tail[i]);
  }
  const auto err = Lines(ReadFileBytes(tree.DataDir() + "errlog.txt"));
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(std::regex_match(err[0], std::regex("Merrow Plandoru error log " + date)));
  struct stat st;
  ASSERT_EQ(stat((tree.DataDir() + "usrlog.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(DataModule, LinesAreRoutedByLevel) {
  InstallTree tree;
  std::vector<std::pair<int, std::string>> hooked;
  TQuillbookDM module(tree.ProgramDir());
  module.logHook = [&](int level, const std::string& text) {
    if (text.rfind("probe", 0) == 0) hooked.emplace_back(level, text);
  };
  // Before the files exist a line goes nowhere, without failing.
  module.WriteLog(2, "probe early");
  ASSERT_TRUE(module.Start());
  module.WriteLog(2, "probe error");
  module.WriteLog(3, "probe warning");
  module.WriteLog(5, "probe user");
  module.WriteLog(6, "probe six");
  module.WriteLog(8, "probe trace");
  module.DataModuleDestroy();
  module.WriteLog(2, "probe late");

  EXPECT_TRUE(HasLine(tree.DataDir() + "errlog.txt", " 2 probe error"));
  EXPECT_FALSE(HasLine(tree.DataDir() + "errlog.txt", " 3 probe warning"));
  for (const char* line : {" 2 probe error", " 3 probe warning", " 5 probe user"}) {
    EXPECT_TRUE(HasLine(tree.DataDir() + "usrlog.txt", line)) << line;
  }
  for (const char* line : {"probe six", "probe trace", "probe early", "probe late"}) {
    EXPECT_FALSE(HasLine(tree.DataDir() + "usrlog.txt", line)) << line;
    EXPECT_FALSE(HasLine(tree.DataDir() + "errlog.txt", line)) << line;
  }
  // The hook sees every line, whatever its level.
  EXPECT_EQ(hooked.size(), 7u);
}

TEST(DataModule, LogFilesStayBelowTheirLimit) {
  InstallTree tree;
  TQuillbookDM module(tree.ProgramDir());
  ASSERT_TRUE(module.Start());
  const std::string text(200, 'x');
  for (int i = 0; i < 800; ++i) module.WriteLog(5, text);
  struct stat st;
  ASSERT_EQ(stat((tree.DataDir() + "usrlog.txt").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 65536);
  EXPECT_GT(st.st_size, 30000);
}

TEST(DataModule, FailedStartsRecordTheirReason) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"HTTPS", "yes", "'yes' is not a valid boolean value (setting HTTPS in "},
      {"WebPort", "0", "Invalid web port: 0"},
      {"PfxFile", "/nonexistent/server.pfx", "Cannot open file /nonexistent/server.pfx"},
  };
  for (const Case& c : cases) {
    InstallTree tree;
    tree.SetSetting(c.key, c.value);
    if (std::string(c.key) == "PfxFile") tree.SetSetting("HTTPS", "1");
    TQuillbookDM module(tree.ProgramDir());
    EXPECT_FALSE(module.Start()) << c.key;
    EXPECT_EQ(IniReadString("StartUp", "OK", "", tree.DataDir() + "startlog.txt"), "0") << c.key;
    // The message, then the key and the file where the setting names them.
    EXPECT_EQ(IniReadString("StartUp", "ErrorMsg", "", tree.DataDir() + "startlog.txt").rfind(c.message, 0), 0u)
        << c.key;
    EXPECT_EQ(module.ListeningPort(), -1);
  }
}

TEST(DataModule, DatabaseThatCannotBeOpenedFailsTheStart) {
  InstallTree tree;
  // A folder where the database file should be: it can neither be created nor opened.
  std::filesystem::create_directories(tree.DataDir() + "quillbook.db");
  TQuillbookDM module(tree.ProgramDir());
  EXPECT_FALSE(module.Start());
  EXPECT_EQ(IniReadString("StartUp", "OK", "", tree.DataDir() + "startlog.txt"), "0");
  EXPECT_NE(IniReadString("StartUp", "ErrorMsg", "", tree.DataDir() + "startlog.txt").find("Cannot open the database"),
            std::string::npos);
  EXPECT_EQ(module.ListeningPort(), -1);
}

TEST(DataModule, StartResultIsOneLine) {
  InstallTree tree;
  TQuillbookDM module(tree.ProgramDir());
  module.config->DataDir = tree.DataDir();
  module.WriteStartLog(false, "first\r\nOK=1\nlast");
  EXPECT_EQ(IniReadString("StartUp", "OK", "", tree.DataDir() + "startlog.txt"), "0");
  EXPECT_EQ(IniReadString("StartUp", "ErrorMsg", "", tree.DataDir() + "startlog.txt"), "first  OK=1 last");
}

TEST(DataModule, MissingDataFolderIsCreated) {
  InstallTree tree;
  const std::string data = tree.Root() + "data/inner/store/";
  tree.SetSetting("DataDir", data);
  TQuillbookDM module(tree.ProgramDir());
  ASSERT_TRUE(module.Start());
  EXPECT_TRUE(std::filesystem::is_regular_file(data + "quillbook.db"));
  EXPECT_EQ(IniReadString("StartUp", "OK", "", data + "startlog.txt"), "1");
}

// A start on a data folder without a byte free fails at the first log it
// makes, and its reason (said on standard error) names that file, so the
// administrator knows where room is wanted.
TEST(DataModule, AStartOnAFullDataFolderNamesTheFileItCouldNotWrite) {
  const struct {
    const char* what;
    const char* logsThere;  // written before the folder fills up
    const char* unwritten;
  } cases[] = {
      {"a new data folder", nullptr, "errlog.txt"},
      {"the activity log gone", "errlog.txt", "usrlog.txt"},
  };
  for (const auto& c : cases) {
    InstallTree tree;
    const std::string data = tree.DataDir();
    const std::string seen = OnSmallDataFolder(tree, 1 << 20, [&] {
      if (c.logsThere != nullptr) WriteFileBytes(data + c.logsThere, "Plandoru error log\r\n");
      WriteFileBytes(data + "filler", std::string(std::filesystem::space(data).available, '\0'));
      TQuillbookDM module(tree.ProgramDir());
      const bool started = module.Start();
      return std::string(started ? "started: " : "refused: ") + module.startError;
    });
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_EQ(seen, "refused: Cannot write file " + data + c.unwritten + ": No space left on device") << c.what;
  }
}

// A log file that cannot be opened fails the start with the system's
// reason, and where it is room that lacks (the file leads into a folder
// where no new file can be made, as on a nearly full xfs), how much room
// the data folder has.
TEST(DataModule, ALogFileThatCannotBeOpenedFailsTheStartWithWhy) {
  const struct {
    const char* what;
    std::function<void(const std::string& log, const std::string& full)> make;
    const char* why;  // after "Cannot open file <log>: "
  } kCases[] = {
      {"a folder in its place", [](const std::string& log, const std::string&) {
         std::filesystem::create_directory(log);
       }, "Is a directory"},
      {"no new file can be made where it leads", [](const std::string& log, const std::string& full) {
         std::filesystem::create_symlink(full + "usrlog.txt", log);
       }, "No space left on device \\(.*/data has [0-9.]+ (KB|MB|GB) free\\); free some room there and start the "
          "service again"},
  };
  for (const auto& c : kCases) {
    InstallTree tree;
    TempDir outside;
    const std::string full = outside.path() + "full/";
    std::filesystem::create_directory(full);
    const std::string log = tree.DataDir() + "usrlog.txt";
    // A file system with room for its own folder only.
    const std::string seen = RunOnSmallFileSystem(full, 1 << 20, [&] {
      c.make(log, full);
      TQuillbookDM module(tree.ProgramDir());
      const bool started = module.Start();
      return std::string(started ? "started: " : "refused: ") +
             IniReadString("StartUp", "ErrorMsg", "", tree.DataDir() + "startlog.txt");
    }, 1);
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_TRUE(std::regex_match(seen, std::regex("refused: Cannot open file " + log + ": " + c.why))) << c.what << ": " << seen;
  }
}

// Where no systemd runs, the start writes the process id file by which the
// control panel knows the service runs, and is refused where it cannot,
// with why (and for want of room, how much room there is): a service that
// answered without it would look stopped, and the panel could neither stop
// nor start it. The file goes with the module.
TEST(DataModule, AStartThatCannotWriteItsPidFileIsRefusedWithWhy) {
  const struct {
    const char* what;
    const char* folder;  // below the tree's root; "data/" is the data folder
    const char* seen;
  } kCases[] = {
      {"the data folder", "data/", "started, pid file of this process, named once started; then gone"},
      {"a folder that is not there", "nowhere/",
       "refused: Cannot write the process id file ROOTnowhere/ZQService.pid: No such file or directory"},
      {"a folder where no new file can be made", "full/",
       "refused: Cannot write the process id file ROOTfull/ZQService.pid: No space left on device \\(ROOTfull has "
       "[0-9.]+ (KB|MB) free\\); free some room there and start the service again"},
  };
  for (const auto& c : kCases) {
    InstallTree tree;
    const std::string folder = tree.Root() + c.folder;
    std::filesystem::create_directories(tree.Root() + "full");
    // A file system with room for its own folder only.
    const std::string seen = RunOnSmallFileSystem(tree.Root() + "full", 1 << 20, [&] {
      std::string seen;
      {
        TQuillbookDM module(tree.ProgramDir());
        module.pidFileFolder = folder;
        // The panel takes the file for a service that has started.
        bool namedWhileStarting = false;
        module.logHook = [&](int, const std::string& text) {
          if (text.rfind("Webserver started", 0) == 0) namedWhileStarting = std::filesystem::exists(folder + "ZQService.pid");
        };
        if (!module.Start()) return "refused: " + IniReadString("StartUp", "ErrorMsg", "", tree.DataDir() + "startlog.txt");
        std::ifstream pid(folder + "ZQService.pid");
        long written = 0;
        seen = pid >> written && written == static_cast<long>(getpid()) ? "started, pid file of this process"
                                                                        : "started without a pid file";
        seen += namedWhileStarting ? ", named while starting" : ", named once started";
      }
      return seen + (std::filesystem::exists(folder + "ZQService.pid") ? "; then left there" : "; then gone");
    }, 1);
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    const std::string root = std::regex_replace(tree.Root(), std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
    EXPECT_TRUE(std::regex_match(seen, std::regex(ReplaceAll(c.seen, "ROOT", root)))) << c.what << ": " << seen;
  }
}

// A pid file that a start killed before it wrote left under the other name
// goes where the start holds the folder locked, however the folder is
// spelled; beside a data folder elsewhere a live start may be writing it.
TEST(DataModule, AStartRemovesAnUnwrittenPidFileOnlyInTheFolderItLocked) {
  const struct {
    const char* folder;  // below the tree's root
    bool removed;
  } kCases[] = {
      {"bin/../data/", true},
      {"other/", false},
  };
  for (const auto& c : kCases) {
    InstallTree tree;
    const std::string folder = tree.Root() + c.folder;
    WriteAll(folder + "ZQService.pid.a1B2c3", "");
    TQuillbookDM module(tree.ProgramDir());
    module.pidFileFolder = folder;
    ASSERT_TRUE(module.Start()) << ReadFileBytes(tree.DataDir() + "startlog.txt");
    EXPECT_EQ(!std::filesystem::exists(folder + "ZQService.pid.a1B2c3"), c.removed) << c.folder;
  }
}

// A data folder with room for the database and the journal of a cut-off
// write beside it, but not for a copy of them: the service starts on it,
// says why the journal was played back on the file itself and why it is
// not compacted, and leaves the room it found for its logs and writes.
TEST(DataModule, StartsWhereThereIsNoRoomForACopyOfTheDatabase) {
  InstallTree tree;
  TempDir made;
  const std::string database = made.path() + "quillbook.db";
  std::filesystem::copy_file(PLANDORU_REF_DB, database);
  RunSqlAndDie(database, std::string("PRAGMA journal_mode=DELETE; ") + kFillConfigs);
  // A few pages changed, more than the cache holds: a short journal.
  RunSqlAndDie(database, "PRAGMA cache_size=1; BEGIN; DELETE FROM configs WHERE rowid % 300 = 0");
  ASSERT_TRUE(std::filesystem::exists(database + "-journal"));
  const uintmax_t size = std::filesystem::file_size(database) + std::filesystem::file_size(database + "-journal");
  const uintmax_t room = (size + size / 3 + 4095) / 4096 * 4096;

  const std::string seen = OnSmallDataFolder(tree, room, [&] {
    for (const char* suffix : {"", "-journal"}) {
      std::filesystem::copy_file(database + suffix, tree.DataDir() + "quillbook.db" + suffix);
    }
    std::string seen;
    {
      TQuillbookDM module(tree.ProgramDir());
      seen = module.Start() ? "started" : "refused";
      seen += " (" + IniReadString("StartUp", "ErrorMsg", "", tree.DataDir() + "startlog.txt") + ")";
      const std::filesystem::space_info space = std::filesystem::space(tree.DataDir());
      seen += space.available >= size / 4 ? "; room left" : "; full: " + std::to_string(space.available);
    }
    for (const auto& line : Lines(ReadFileBytes(tree.DataDir() + "usrlog.txt"))) {
      if (line.find("played back") != std::string::npos || line.find("compacted") != std::string::npos) {
        seen += "; " + line.substr(line.find(" 3 ") + 3);
      }
    }
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  const std::string data = std::regex_replace(tree.DataDir(), std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
  EXPECT_TRUE(std::regex_match(
      seen, std::regex("started \\(\\); room left; The journal of a cut-off write beside the database " + data +
                       "quillbook.db was played back on the file itself before its check: no copy could be made to "
                       "play it back on: the copy needs .* free \\(.* too little\\); The database " + data +
                       "quillbook.db is not compacted at this start: the copy needs .* free \\(.* too little\\)")))
      << seen;
}

// Leaves `free` bytes free in the folder's file system, with a file that
// takes the rest.
void FillUntilFree(const std::string& folder, uintmax_t free, const std::string& name) {
  const uintmax_t available = std::filesystem::space(folder).available;
  if (available > free) WriteFileBytes(folder + name, std::string(available - free, '\0'));
}

// A database of about 16 MB in write-ahead-log mode whose pages are all in
// use: its compaction writes every page again.
std::string FullDatabase(const TempDir& made) {
  const std::string database = made.path() + "quillbook.db";
  std::filesystem::copy_file(PLANDORU_REF_DB, database);
  RunSqlAndDie(database,
               "PRAGMA journal_mode=WAL; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
               "INSERT INTO configs(name, value) SELECT 'filler' || i, zeroblob(4000) FROM n; "
               "PRAGMA wal_checkpoint(TRUNCATE)");
  return database;
}

// The compaction of the start writes the whole database again into its log,
// each page with a frame header, and the log's index grows beside it. On a
// data folder without room for all of that the start leaves the database as
// it is, and says why. The log is emptied after the compaction, also when
// the disk filled while it ran. Each time the start report is written and
// room stays for the logs.
TEST(DataModule, CompactsAtTheStartOnlyWithRoomForAllItWrites) {
  TempDir made;
  const std::string database = FullDatabase(made);
  const uintmax_t size = std::filesystem::file_size(database);
  ASSERT_GT(size, 16000000u);
  const struct {
    const char* what;
    uintmax_t free;  // in the data folder before the start
    bool diskFillsAtTheCompaction;
    const char* seen;
  } cases[] = {
      {"room for the database and a little more", size + 131072, false,
       "started \\(\\); not compacted: the copy needs .* free \\(.* too little\\); log 0 bytes; room left"},
      {"room for the log of every page and its index", size + size / 100 + 524288, false,
       "started \\(\\); compacted; log 0 bytes; room left"},
      {"room taken while the compaction runs", size + size / 100 + 524288, true,
       "started \\(\\); not compacted: the compaction failed \\(database or disk is full\\); the log it wrote is "
       "emptied again; log 0 bytes; room left"},
  };
  for (const auto& c : cases) {
    InstallTree tree;
    const std::string data = tree.DataDir();
    const std::string seen = OnSmallDataFolder(tree, 3 * size, [&] {
      std::filesystem::copy_file(database, data + "quillbook.db");
      FillUntilFree(data, c.free, "filler");
      TQuillbookDM module(tree.ProgramDir());
      module.logHook = [&](int, const std::string& text) {
        if (c.diskFillsAtTheCompaction && text == "VACUUM") FillUntilFree(data, size / 2, "taken");
      };
      std::string seen = module.Start() ? "started" : "refused";
      seen += " (" + IniReadString("StartUp", "ErrorMsg", "", data + "startlog.txt") + ")";
      if (IniReadString("StartUp", "OK", "", data + "startlog.txt") != "1") seen += " without a start report";
      std::string notCompacted;
      for (const auto& line : Lines(ReadFileBytes(data + "usrlog.txt"))) {
        const size_t at = line.find("is not compacted at this start: ");
        if (at != std::string::npos) notCompacted = line.substr(at + 32);
      }
      seen += notCompacted.empty() ? "; compacted" : "; not compacted: " + notCompacted;
      std::error_code absent;
      seen += "; log " + std::to_string(std::filesystem::file_size(data + "quillbook.db-wal", absent)) + " bytes";
      const uintmax_t left = std::filesystem::space(data).available;
      seen += left >= 2 * kLogFileLimit ? "; room left" : "; full: " + std::to_string(left);
      return seen;
    });
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_TRUE(std::regex_match(seen, std::regex(c.seen))) << c.what << ": " << seen;
  }
}

// Fills the folder until a write of a block finds no room.
void FillUp(const std::string& folder) {
  const int fd = ::open((folder + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  for (const size_t chunk : {size_t{1} << 20, size_t{4096}}) {
    const std::string zeros(chunk, '\0');
    while (::write(fd, zeros.data(), chunk) == static_cast<ssize_t>(chunk)) {
    }
  }
  ::close(fd);
  ::sync();
}

// The service's own log lines never take the room that its stop and its
// next start need from the data folder: on a folder that fills, the lines
// that would are held back, and their count is told once there is room
// again.
TEST(DataModule, LogLinesLeaveTheRoomTheStopAndTheNextStartNeed) {
  InstallTree tree;
  const std::string data = tree.DataDir();
  const std::string seen = OnSmallDataFolder(tree, 4 << 20, [&] {
    TQuillbookDM module(tree.ProgramDir());
    if (!module.Start()) return std::string("refused");
    const uintmax_t kept = module.pool ? [&] {
      // As the next start finds it, read while no connection is open.
      module.pool->CloseSurplus(0);
      return LeastToOpen(data + "quillbook.db", 0);
    }() : 0;
    FillUntilFree(data, kept + 32768, "filler");
    for (int i = 0; i < 400; ++i) module.WriteLog(LOG_ERROR, "probe " + std::string(300, 'x'));
    const uintmax_t left = std::filesystem::space(data).available;
    std::string seen = left >= kept ? "room kept" : "room taken: " + std::to_string(left) + " of " + std::to_string(kept);
    std::filesystem::remove(data + "filler");
    module.WriteLog(LOG_ERROR, "room again");
    for (const auto& line : Lines(ReadFileBytes(data + "usrlog.txt"))) {
      const size_t at = line.find("Log lines held back");
      if (at != std::string::npos) seen += "; " + line.substr(at);
    }
    return seen + (HasLine(data + "errlog.txt", "room again") ? "; then written" : "; then not written");
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_TRUE(std::regex_match(seen, std::regex("room kept; Log lines held back, as they would have taken the room "
                                                "that the service keeps in .* for its stop and its next start: "
                                                "[1-9][0-9]*; then written")))
      << seen;
}

// Lines still held back when a run ends, as on a folder below what the
// next start needs, are not lost from sight: the next start tells how many.
TEST(DataModule, TheNextStartTellsTheLinesTheLastRunHeldBack) {
  InstallTree tree;
  const std::string data = tree.DataDir();
  const std::string seen = OnSmallDataFolder(tree, 4 << 20, [&] {
    {
      TQuillbookDM module(tree.ProgramDir());
      if (!module.Start()) return std::string("refused");
      FillUntilFree(data, 4096, "filler");
      for (int i = 0; i < 5; ++i) module.WriteLog(LOG_ERROR, "probe");
    }
    std::filesystem::remove(data + "filler");
    TQuillbookDM module(tree.ProgramDir());
    if (!module.Start()) return std::string("refused with room");
    std::string seen;
    for (const auto& line : Lines(ReadFileBytes(data + "usrlog.txt"))) {
      for (const char* told : {"Log lines the service's last run held back", "Log lines held back", "probe"}) {
        const size_t at = line.find(told);
        if (at != std::string::npos) seen += line.substr(at) + "; ";
      }
    }
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_TRUE(std::regex_match(seen, std::regex("Log lines the service's last run held back, as they would have "
                                                "taken the room that it keeps in .* for its stop and its next "
                                                "start: [1-9][0-9]*; ")))
      << seen;
}

// How another program's checkpoint that would empty the log ends (the
// sqlite3 shell: a process of its own, not a fork that shares this one's
// view of the locks): "kept from it" while a reader of this process holds
// its snapshot, else "emptied".
std::string CheckpointFromAnotherProgram(const std::string& database) {
  FILE* shell = popen(("sqlite3 '" + database + "' 'PRAGMA wal_checkpoint(TRUNCATE)' 2>&1").c_str(), "r");
  if (shell == nullptr) return "no shell";
  char said[256] = {};
  const bool read = fgets(said, sizeof said, shell) != nullptr;
  pclose(shell);
  const std::string result = read ? std::string(said) : std::string();
  return result.rfind("1|", 0) == 0 ? "kept from it" : result.rfind("0|", 0) == 0 ? "emptied" : "failed: " + result;
}

// Closing any descriptor of a file drops every lock that the process holds
// on it: the log writer, which looks at the room the database's files take
// for every line, never opens one of them. A reader's snapshot keeps
// another process from emptying the log under it, before and after lines
// are written on a folder near full.
TEST(DataModule, LogLinesLeaveTheLocksOfTheDatabaseAsTheyAre) {
  InstallTree tree;
  const std::string data = tree.DataDir();
  const std::string seen = OnSmallDataFolder(tree, 8 << 20, [&] {
    TQuillbookDM module(tree.ProgramDir());
    if (!module.Start()) return std::string("refused");
    PooledConnection connection(*module.pool);
    connection->RunWrite([&connection] {
      connection->ExecOrThrow("INSERT INTO spendings(project, date, amount, user, spendingtype) VALUES(1, 45000, 1, 2, 1)");
      return 0;
    });
    ReadTransaction snapshot(*connection);
    connection->QueryInt64("SELECT COUNT(*) FROM spendings");
    std::string seen = "before the lines: " + CheckpointFromAnotherProgram(data + "quillbook.db");
    for (int i = 0; i < 3; ++i) module.WriteLog(LOG_ERROR, "probe");
    return seen + "; after them: " + CheckpointFromAnotherProgram(data + "quillbook.db");
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(seen, "before the lines: kept from it; after them: kept from it");
}

// A start refused on a data folder without room for a new file still tells
// the control panel why: its report goes over the previous start's, also
// where the file system copies every block it changes (btrfs).
TEST(DataModule, AStartOnAFullDataFolderReportsOverThePreviousReport) {
  for (const char* system : {"tmpfs", "btrfs"}) {
    InstallTree tree;
    const std::string data = tree.DataDir();
    const auto startOnAFullFolder = [&] {
      {
        TQuillbookDM module(tree.ProgramDir());
        if (!module.Start()) return std::string("no first start");
      }
      FillUp(data);
      std::string seen;
      {
        TQuillbookDM module(tree.ProgramDir());
        seen = module.Start() ? "started" : "refused";
      }
      return seen + ": OK=" + IniReadString("StartUp", "OK", "", data + "startlog.txt") + " (" +
             IniReadString("StartUp", "ErrorMsg", "", data + "startlog.txt") + ")";
    };
    const std::string seen = std::string(system) == "tmpfs"
                                 ? OnSmallDataFolder(tree, 4 << 20, startOnAFullFolder)
                                 : OnLoopDataFolder(tree, 128, "mkfs.btrfs -q -f", startOnAFullFolder);
    if (seen.empty()) {
      std::cout << "skipped on " << system << ": no small file system of that kind can be mounted here\n";
      continue;
    }
    // On btrfs what is written anew may need its room twice over until the
    // file system's next commit.
    const std::string needed = std::string(system) == "tmpfs" ? "84 KB" : "232 KB";
    EXPECT_EQ(seen, "refused: OK=0 (Cannot open the database " + data + "quillbook.db: opening it (the index of its "
                    "log and a first write) needs " + needed + ", and " + data.substr(0, data.size() - 1) +
                    " has 0 bytes free (" + needed + " too little); free some room there and start the service again "
                    "(the database and its log are left as they are))")
        << system;
  }
}

// A data folder that has room but none for a new file (a nearly full xfs
// needs a whole chunk of room for new files; here a file system out of
// files): the start says how much room there is.
TEST(DataModule, AStartWhereNoNewFileCanBeMadeSaysHowMuchRoomThereIs) {
  InstallTree tree;
  const std::string data = tree.DataDir();
  const std::string seen = OnSmallDataFolder(tree, 4 << 20, [&] {
    {
      TQuillbookDM module(tree.ProgramDir());
      if (!module.Start()) return std::string("no first start");
    }
    for (int made = 0; made < 100000; ++made) {
      const int fd = ::open((data + "file-" + std::to_string(made)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) break;
      ::close(fd);
    }
    TQuillbookDM module(tree.ProgramDir());
    const std::string seen = module.Start() ? "started" : "refused";
    return seen + ": " + IniReadString("StartUp", "ErrorMsg", "", data + "startlog.txt");
  }, 64);
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_TRUE(std::regex_match(seen, std::regex("refused: The data folder .*/data/ is not writable: No space left on "
                                                "device \\(.*/data has [0-9.]+ (KB|MB) free, but no new file can be "
                                                "made there\\); free some room there and start the service again")))
      << seen;
}

// A database with the log of its compaction beside it and no index of the
// log, as a process cut off before the log was played in leaves it, with
// `entries` entries and no default settings but the version; made by the
// service first where asked (with the indexes its first opening makes),
// else of the template's version.
std::string CompactedWithItsLog(const std::string& path, int entries, bool madeByTheService) {
  if (madeByTheService) {
    QuillbookDbConnection made;
    made.templatePath = PLANDORU_REF_DB;
    made.Open(path);
  } else {
    std::filesystem::copy_file(PLANDORU_REF_DB, path);
  }
  RunSqlAndDie(path, "PRAGMA journal_mode=WAL; DELETE FROM configs WHERE name<>'Version'; WITH RECURSIVE n(i) AS "
                     "(SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(entries) + ") INSERT INTO "
                     "spendings(project, date, amount, user, spendingtype) SELECT 1, 40000+i, 1, 2, 1 FROM n; PRAGMA "
                     "wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0; VACUUM");
  std::filesystem::remove(path + "-shm");
  return path;
}

// A sound database whose reading or opening finds no room in the data
// folder is refused with how much room there is and how much is needed (or
// more than what), never as damaged: a backup restored on that advice would
// throw away what its log holds. Nothing of it is changed until there is
// room, then it starts with every row; where the failed opening gave room
// back (it played a log in), the start goes on. A new database that cannot
// be made is not said to be left as it is.
TEST(DataModule, AStartWithoutRoomToOpenTheDatabaseSaysSoAndLeavesItAsItIs) {
  TempDir made;
  // A log of committed rows without its index, as a copy of the files or a
  // cut-off service leaves it: reading it makes the index first.
  const std::string withLog = made.path() + "with_log.db";
  std::filesystem::copy_file(PLANDORU_REF_DB, withLog);
  RunSqlAndDie(withLog,
               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
               "SELECT i+1 FROM n WHERE i<500) INSERT INTO spendings(project, date, amount, user, spendingtype) "
               "SELECT 1, 40000+i, 1, 2, 1 FROM n");
  std::filesystem::remove(withLog + "-shm");
  // A database of an earlier version in write-ahead-log mode, without a log:
  // opening it makes the index of a new log, then writes the indexes it
  // lacks, of every entry.
  const std::string earlier = made.path() + "earlier.db";
  std::filesystem::copy_file(PLANDORU_REF_DB, earlier);
  RunSqlAndDie(earlier, "PRAGMA journal_mode=WAL; DROP INDEX IF EXISTS spendings_statistics; WITH RECURSIVE n(i) AS "
                        "(SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) INSERT INTO spendings(project, date, "
                        "amount, user, spendingtype) SELECT 1, 40000+i, 1, 2, 1 FROM n; PRAGMA "
                        "wal_checkpoint(TRUNCATE)");
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(earlier + suffix);
  // The log of a compaction that was cut off before the log was played into
  // the file, of a database of an earlier version without its default
  // settings: the opening that fails to write them (after the indexes of
  // every entry) plays the log in as it closes, which gives back the room
  // the log took.
  const std::string compacted = CompactedWithItsLog(made.path() + "compacted.db", 3000, false);
  const struct {
    const char* what;
    std::string database;
    // Before the start, which writes two log files and keeps a block of its
    // lock file for a note to the next start, a block each.
    uintmax_t free;
    const char* seen;
  } cases[] = {
      {"a log without its index", withLog, 20480,
       "refused \\(Cannot open the database DATA/quillbook\\.db: opening it \\(the index of its log and a first "
       "write\\) needs 84 KB, and DATA has 8 KB free \\(76 KB too little\\); free some room there and start the "
       "service again \\(the database and its log are left as they are\\)\\); files as they were; with room: "
       "started, 500 entries"},
      {"an upgrade", earlier, 106496,
       "refused \\(Cannot open the database DATA/quillbook\\.db: what opening it writes \\(an upgrade, its default "
       "settings, the index of its log\\) needs more than the [0-9]+ KB that DATA had free \\([0-9]+ KB too little\\); "
       "free some room there and "
       "start the service again \\(the database is left as it is\\)\\)(; Log lines held back, as they would have "
       "taken the room that the service keeps in DATA/ for its stop and its next start: [1-9][0-9]*)?; files as they "
       "were; with room: started, 3000 entries"},
      {"a log that the failed opening plays in", compacted, 106496,
       "started \\(\\); Log lines held back, as they would have taken the room that the service keeps in DATA/ for "
       "its stop and its next start: [1-9][0-9]*; with room: started, 3000 entries"},
      {"no database yet", "", 65536,
       "refused \\(Cannot open the database DATA/quillbook\\.db: making it from the template \\([0-9]+ KB\\) and "
       "opening it needs more than the [0-9]+ KB that DATA had free \\([0-9.]+ (KB|MB) too little\\); free "
       "some room there and start the service again "
       "\\(no database was made\\)\\); with room: started, 0 entries"},
  };
  for (const auto& c : cases) {
    InstallTree tree;
    const std::string data = tree.DataDir();
    const std::string seen = OnSmallDataFolder(tree, 4 << 20, [&] {
      std::map<std::string, std::string> files;
      for (const char* suffix : {"", "-wal"}) {
        if (c.database.empty() || !std::filesystem::exists(c.database + suffix)) continue;
        std::filesystem::copy_file(c.database + suffix, data + "quillbook.db" + suffix);
        files[suffix] = ReadFileBytes(data + "quillbook.db" + suffix);
      }
      FillUntilFree(data, c.free, "filler");
      std::string seen;
      {
        TQuillbookDM module(tree.ProgramDir());
        seen = module.Start() ? "started" : "refused";
      }
      seen += " (" + IniReadString("StartUp", "ErrorMsg", "", data + "startlog.txt") + ")";
      // Lines that would have taken what the next start needs are held
      // back, and counted once there is room.
      for (const auto& line : Lines(ReadFileBytes(data + "errlog.txt") + ReadFileBytes(data + "usrlog.txt"))) {
        for (const char* mark : {"DBError", "Log lines held back"}) {
          const size_t at = line.find(mark);
          if (at != std::string::npos) seen += "; " + line.substr(at);
        }
      }
      bool asTheyWere = !files.empty();
      for (const auto& [suffix, bytes] : files) {
        asTheyWere = asTheyWere && ReadFileBytes(data + "quillbook.db" + suffix) == bytes;
      }
      if (asTheyWere) seen += "; files as they were";
      std::filesystem::remove(data + "filler");
      {
        TQuillbookDM module(tree.ProgramDir());
        seen += std::string("; with room: ") + (module.Start() ? "started" : "refused");
        PooledConnection connection(*module.pool);
        seen += ", " + std::to_string(connection->QueryInt64("SELECT COUNT(*) FROM spendings")) + " entries";
      }
      return seen;
    });
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    const std::string folder =
        std::regex_replace(data.substr(0, data.size() - 1), std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
    EXPECT_TRUE(std::regex_match(seen, std::regex(std::regex_replace(c.seen, std::regex("DATA"), folder))))
        << c.what << ": " << seen;
  }
}

}  // namespace

// The bytes of a size as the messages write it ("20 KB", "1.4 MB").
uintmax_t SizeOfText(const std::string& number, const std::string& unit) {
  const double value = std::stod(number);
  return static_cast<uintmax_t>(value * (unit == "MB" ? 1 << 20 : unit == "KB" ? 1 << 10 : 1));
}

// A start refused for want of room to open the database says how much room
// is missing, and freeing that much more cures it: from the same files, a
// start with that much more free room starts. The folder is swept from
// little room up to enough, for a database with the
// log of a compaction beside it and no index (the opening makes the index,
// then writes the default settings it lacks), the same of an earlier version
// (its upgrade makes an index of every entry), and for a database still to
// be made from the template; on tmpfs, and on btrfs where it can be mounted.
TEST(DataModule, TheRoomAStartSaysIsMissingIsRoomThatLetsItStart) {
  TempDir made;
  const std::string compacted = CompactedWithItsLog(made.path() + "compacted.db", 20000, true);
  // Of the template's version: the opening's upgrade makes an index of
  // every entry.
  const std::string upgraded = CompactedWithItsLog(made.path() + "upgraded.db", 10000, false);
  const struct {
    const char* what;
    std::string database;
  } kDatabases[] = {{"a left log", compacted}, {"a left log and an upgrade", upgraded}, {"no database yet", ""}};
  const std::regex missing("\\((at least )?([0-9.]+) (bytes|KB|MB) too little\\)");
  for (const bool onBtrfs : {false, true}) {
    for (const auto& c : kDatabases) {
      InstallTree tree;
      const std::string data = tree.DataDir();
      const auto sweep = [&] {
        // From the same files each time: a start with `free` bytes free.
        const auto startWith = [&](uintmax_t free) {
          for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(data + "quillbook.db" + suffix);
          std::filesystem::remove(data + "filler");
          for (const char* suffix : {"", "-wal"}) {
            if (!c.database.empty()) std::filesystem::copy_file(c.database + suffix, data + "quillbook.db" + suffix);
          }
          LeaveFree(data, free);
          TQuillbookDM module(tree.ProgramDir());
          return module.Start() ? std::string() : IniReadString("StartUp", "ErrorMsg", "", data + "startlog.txt");
        };
        std::string seen;
        int told = 0;
        for (uintmax_t free = 16384;; free += 16384) {
          const std::string refusal = startWith(free);
          if (refusal.empty()) break;
          if (free > (2 << 20)) return seen + "no start with 2 MB free: " + refusal;
          std::smatch said;
          if (!std::regex_search(refusal, said, missing)) continue;
          ++told;
          const uintmax_t more = SizeOfText(said[2], said[3]);
          if (const std::string again = startWith(free + more); !again.empty()) {
            seen += std::to_string(free / 1024) + " KB free and " + said[2].str() + " " + said[3].str() +
                    " more: " + again + "; ";
          }
        }
        return seen + std::to_string(told) + " told";
      };
      const std::string seen =
          onBtrfs ? OnLoopDataFolder(tree, 128, "mkfs.btrfs -q -f", sweep) : OnSmallDataFolder(tree, 8 << 20, sweep);
      if (seen.empty()) {
        std::cout << "skipped " << (onBtrfs ? "btrfs" : "tmpfs") << ": no file system of its own mounted here\n";
        continue;
      }
      EXPECT_TRUE(std::regex_match(seen, std::regex("[1-9][0-9]* told")))
          << (onBtrfs ? "btrfs, " : "tmpfs, ") << c.what << ": " << seen;
    }
  }
}

// Where the file system refuses to allocate the index of the log for
// another cause than a lack of room, or the account's quota is used up, the
// start says so, in the system's words, not only that the error log knows
// why nor that the folder lacks room it has.
//
// Where a log is left without its index, the check's own reading makes the
// index first: what fails there is said as well, and an I/O error is no
// verdict that the file is damaged (a backup restored on that advice would
// lose what its log holds).
TEST(DataModule, AStartWhoseIndexCannotBeAllocatedSaysWhy) {
  const struct {
    int error;
    bool logWithoutIndex;
    const char* report;
  } cases[] = {
      {EIO, false, "Cannot open the database DATA/quillbook.db: disk I/O error (Input/output error; see the error log)"},
      {EINVAL, false, "Cannot open the database DATA/quillbook.db: disk I/O error (Invalid argument; see the error log)"},
      {EDQUOT, false, "Cannot open the database DATA/quillbook.db: what opening it writes (an upgrade, its default "
                      "settings, the index of its log) goes over the disk quota of the service's account on DATA "
                      "(Disk quota exceeded); raise the quota or free some of the account's room there and start "
                      "the service again (the database is left as it is)"},
      {EIO, true, "Cannot open the database DATA/quillbook.db: reading it failed: disk I/O error (Input/output "
                  "error) (the file is left as it is)"},
      {EINVAL, true, "Cannot open the database DATA/quillbook.db: reading it failed: disk I/O error (Invalid "
                     "argument) (the file is left as it is)"},
  };
  for (const auto& c : cases) {
    InstallTree tree;
    const std::string data = tree.DataDir();
    {
      TQuillbookDM module(tree.ProgramDir());
      ASSERT_TRUE(module.Start());
    }
    if (c.logWithoutIndex) {
      RunSqlAndDie(data + "quillbook.db", "PRAGMA wal_autocheckpoint=0; INSERT INTO configs(name, value) "
                                          "VALUES('kept', 'in the log')");
      std::filesystem::remove(data + "quillbook.db-shm");
    }
    std::string seen;
    {
      const RefusedAllocation refused(c.error);
      TQuillbookDM module(tree.ProgramDir());
      seen = module.Start() ? "started" : "refused";
    }
    seen += ": " + IniReadString("StartUp", "ErrorMsg", "", data + "startlog.txt");
    const std::string folder = data.substr(0, data.size() - 1);
    EXPECT_EQ(seen, "refused: " + std::regex_replace(c.report, std::regex("DATA"), folder)) << std::strerror(c.error);
    // The error log tells the refusal, without sending its reader to itself.
    const std::string errors = ReadFileBytes(data + "errlog.txt");
    EXPECT_NE(errors.find("Cannot open the database"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("see the error log"), std::string::npos) << errors;
  }
}
