// The index of the log on a nearly full data folder: SQLite maps it and
// writes through the mapping, so a page the file system cannot back would
// end the process with SIGBUS. Its pages are allocated before they are
// mapped: a write the folder cannot take gets the full-folder error, and the
// process goes on.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>

#include "db_test_support.h"
#include "tests/common/small_file_system.h"

namespace {

// Opens the database and books an entry in a child process, as a start of
// the service does: "saved", "full" (refused with the full-folder error),
// "error <code>", or how it ended without an answer.
std::string WriteInChild(const std::string& path) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    QuillbookDbConnection c;
    c.templatePath = RefDbPath();
    c.Open(path);
    std::string seen;
    if (!c.open) {
      seen = c.failedForWantOfRoom ? "full" : "not opened";
    } else {
      const int result = c.RunWrite([&c] {
        c.ExecOrThrow("INSERT INTO spendings(project, date, amount, user, spendingtype) VALUES(1, 45000, 1, 2, 1)");
        return 0;
      });
      seen = result == 0 ? "saved" : c.failedForWantOfRoom ? "full" : "error " + std::to_string(result);
    }
    (void)!write(ends[1], seen.data(), seen.size());
    _exit(0);
  }
  close(ends[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof(buffer))) > 0;) seen.append(buffer, n);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The sanitizer build reports a SIGBUS itself and exits with 1.
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return seen.empty() ? "ended unanswered, exit code " + std::to_string(WEXITSTATUS(status)) : seen;
}

// Fills the folder with a file until `free` bytes are left, as the file
// system counts them once its journal has the blocks freed and written.
void LeaveFree(const std::string& folder, uintmax_t free) {
  sync();
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string zeros(1 << 20, '\0');
  for (uintmax_t available; (available = std::filesystem::space(folder).available) > free;) {
    if (write(fd, zeros.data(), std::min<uintmax_t>(available - free, zeros.size())) <= 0) break;
  }
  close(fd);
  sync();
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
      for (uintmax_t free = 0; free <= 96 * 1024; free += 4096) {
        for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix);
        std::filesystem::remove(folder + "/filler");
        WriteFileBytes(path, database);
        LeaveFree(folder, free);
        seen += std::to_string(free / 1024) + " KB: " + WriteInChild(path) + "; ";
      }
      return seen;
    });
    if (seen.empty()) GTEST_SKIP() << "mounting an ext4 image needs root, mkfs.ext4 and a loop device";
    // From full at first to saved at last, whatever the room in between.
    EXPECT_TRUE(std::regex_match(seen, std::regex("0 KB: full; ([0-9]+ KB: (full|saved); )*96 KB: saved; ")))
        << blockBytes << "-byte blocks: " << seen;
  }
}

}  // namespace
