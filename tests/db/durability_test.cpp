// A process killed with SIGKILL in the middle of a burst of bookings loses no
// booking it answered as saved, and leaves a sound database.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "db_test_support.h"

namespace {

// Reading stops early at end of file, so a result shorter than wanted means that the writer is
// gone. With SIZE_MAX it drains the pipe, which ends only once no process holds the writing end
// open. Each line keeps its newline.
std::vector<std::string> ReadLines(FILE* in, std::size_t wanted) {
  std::vector<std::string> lines;
  char buffer[256];
  while (lines.size() < wanted && std::fgets(buffer, sizeof buffer, in) != nullptr) lines.emplace_back(buffer);
  return lines;
}

}  // namespace

TEST(Durability, KilledDuringABurstOfBookingsLosesNoAnsweredOne) {
  TempDir dir;
  const std::string path = dir.path() + "quillbook.db";
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    ::execl(PLANDORU_BOOKING_BURST, PLANDORU_BOOKING_BURST, path.c_str(), RefDbPath().c_str(), nullptr);
    ::_exit(127);
  }
  ::close(output[1]);
  FILE* in = ::fdopen(output[0], "r");
  ASSERT_NE(in, nullptr);
  // Blocks until the burst is well under way, so that the kill falls in the middle of it. The 301
  // lines leave room for one that is no booking and still meet the 300 demanded at the end.
  std::vector<std::string> lines = ReadLines(in, 301);
  ASSERT_EQ(lines.size(), 301u) << "the burst did not get going";
  ::kill(child, SIGKILL);
  // What was written to the pipe before the kill was answered too.
  for (const std::string& line : ReadLines(in, SIZE_MAX)) lines.push_back(line);
  std::fclose(in);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that had ended by itself would not have been cut off in a write, and the checks below
  // would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status));

  LogSink log;
  QuillbookDbConnection db;
  db.logCallback = log.Callback();
  db.Open(path);
  ASSERT_TRUE(db.open);
  {
    Statement check(db, "PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.ColumnText(0), "ok");
  }
  db.ExecOrThrow("BEGIN");
  db.CheckConsistency(false, true);
  db.ExecOrThrow("ROLLBACK");
  // The message is built only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();

  // The amount identifies a booking here: the number parsed from an answer has to equal the stored
  // double exactly.
  std::set<double> stored;
  Statement amounts(db, "SELECT amount FROM spendings");
  while (amounts.Step()) stored.insert(amounts.ColumnDouble(0));
  std::size_t answered = 0;
  for (const std::string& line : lines) {
    // Only this direction is checked. A stored booking without an answer is allowed, since the
    // kill may fall between the saving and the answer.
    if (line.rfind("saved ", 0) != 0) continue;
    ++answered;
    EXPECT_EQ(stored.count(std::stod(line.substr(6))), 1u) << line;
  }
  EXPECT_GE(answered, 300u);
}
