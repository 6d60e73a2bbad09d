// Online backup of the open database into another file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "connection.h"
#include "service/db/right_bits.h"
#include "transaction.h"

namespace {

// 4 MB of 4 KB pages: a few milliseconds of copying between two looks at
// the stop.
constexpr int kPagesPerBackupStep = 1024;

}  // namespace

bool QuillbookDbConnection::BackupToFile(const std::string& path) {
  if (db == nullptr) return false;
  // A private file (mode 0600: it holds every password hash and all data),
  // renamed over the destination only when the copy is complete, so a failed
  // copy never replaces the last good one.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    LogDbErrorLine(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN));
    return false;
  }
  ::close(fd);
  sqlite3* destination = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &destination, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    LogDbErrorLine(sqlite3_errcode(destination), sqlite3_errmsg(destination));
    sqlite3_close_v2(destination);
    ::unlink(temp.c_str());
    return false;
  }
  bool ok = false;
  {
    // One snapshot for all the steps: between steps of their own a write
    // of another connection would start the copy over, again and again
    // under a steady load. A page's read transaction is that snapshot already.
    std::optional<ReadTransaction> snapshot;
    if (sqlite3_get_autocommit(db) != 0) {
      snapshot.emplace(*this);
      QueryInt64("SELECT COUNT(*) FROM sqlite_master");
    }
    if (sqlite3_backup* backup = sqlite3_backup_init(destination, "main", db, "main")) {
      // In steps, so that the stop can end a long copy between two of them.
      int step = SQLITE_OK;
      while (step == SQLITE_OK && !Interrupted()) step = sqlite3_backup_step(backup, kPagesPerBackupStep);
      const int finish = sqlite3_backup_finish(backup);
      ok = step == SQLITE_DONE && finish == SQLITE_OK;
    }
  }
  // The copy is one file: without this it would carry the WAL mode of the
  // source and want a log file beside it wherever it is opened.
  if (ok && sqlite3_exec(destination, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    LogDbErrorLine(sqlite3_errcode(destination), sqlite3_errmsg(destination));
    ok = false;
  }
  if (sqlite3_close_v2(destination) != SQLITE_OK) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool QuillbookDbConnection::BackupToFileChecked(const std::string& path) {
  RequireSystemRight(SystemPart::System, Right::Manage);
  return BackupToFile(path);
}
