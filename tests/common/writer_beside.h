#pragma once
// Another program that writes a database beside the code under test: a
// child process that runs one short transaction after the other, with no
// pause between them, on a connection of its own, until it is stopped.
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class WriterBeside {
 public:
  struct Tally {
    long committed = 0;
    long failed = 0;
  };

  // Returns once the child has committed its first transaction (sql, one
  // transaction with its BEGIN and COMMIT), or has failed to (Started). It
  // waits for locks as SQLite's own busy timeout does, up to a minute.
  WriterBeside(const std::string& path, const std::string& sql) {
    int stop[2];
    int report[2];
    if (::pipe(stop) != 0 || ::pipe(report) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(stop[1]);
      ::close(report[0]);
      _exit(Write(path, sql, stop[0], report[1]));
    }
    ::close(stop[0]);
    ::close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
    char started = 0;
    if (::read(report_, &started, 1) != 1) failedToStart_ = true;
  }
  ~WriterBeside() {
    if (pid_ > 0) Stop();
  }
  WriterBeside(const WriterBeside&) = delete;
  WriterBeside& operator=(const WriterBeside&) = delete;

  bool Started() const { return !failedToStart_; }

  // Ends the child after its current transaction.
  Tally Stop() {
    Tally tally;
    ::close(stop_);
    if (::read(report_, &tally, sizeof tally) != static_cast<ssize_t>(sizeof tally)) tally.failed = -1;
    ::close(report_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return tally;
  }

 private:
  static int Write(const std::string& path, const std::string& sql, int stop, int report) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, 60000);
    Tally tally;
    pollfd stopped{stop, POLLIN, 0};
    while (::poll(&stopped, 1, 0) == 0) {
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        if (++tally.committed == 1 && ::write(report, "s", 1) != 1) return 1;
      } else {
        // One that cannot write at all is not started.
        if (tally.committed == 0) return 1;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        ++tally.failed;
      }
    }
    sqlite3_close(db);
    return ::write(report, &tally, sizeof tally) == static_cast<ssize_t>(sizeof tally) ? 0 : 1;
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  int report_ = -1;
  bool failedToStart_ = false;
};
