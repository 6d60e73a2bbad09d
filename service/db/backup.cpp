// Online backup of the open database into another file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "connection.h"
#include "service/db/right_bits.h"
#include "service/db/room_for_copy.h"
#include "transaction.h"

namespace {

// 4 MB of 4 KB pages: a few milliseconds of copying between two looks at
// the stop.
constexpr int kPagesPerBackupStep = 1024;

// The copy and what SQLite writes beside it while the copy is written: a
// journal that a failed step leaves behind, and the log and index of the
// switch out of write-ahead-log mode.
void RemoveCopy(const std::string& copy) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((copy + suffix).c_str());
}

}  // namespace

bool QuillbookDbConnection::BackupToFile(const std::string& path, std::string* noRoom) {
  if (db == nullptr) return false;
  // One snapshot for the room check and all the steps: between steps of
  // their own a write of another connection would start the copy over,
  // again and again under a steady load. A page's read transaction is that
  // snapshot already.
  std::optional<ReadTransaction> snapshot;
  if (sqlite3_get_autocommit(db) != 0) snapshot.emplace(*this);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::int64_t bytes = QueryInt64("PRAGMA page_count") * QueryInt64("PRAGMA page_size");
  // Looked for first: a copy that fills the disk fails only at its end,
  // after it took the room of the logs and every other write.
  if (std::string why = NoRoomForCopy(folder, bytes, CopyForm::Files); !why.empty()) {
    if (noRoom != nullptr) *noRoom = std::move(why);
    return false;
  }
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
    RemoveCopy(temp);
    return false;
  }
  bool ok = false;
  if (sqlite3_backup* backup = sqlite3_backup_init(destination, "main", db, "main")) {
    // In steps, so that the stop can end a long copy between two of them.
    int step = SQLITE_OK;
    while (step == SQLITE_OK && !Interrupted()) step = sqlite3_backup_step(backup, kPagesPerBackupStep);
    const int finish = sqlite3_backup_finish(backup);
    ok = step == SQLITE_DONE && finish == SQLITE_OK;
    // The room the check saw was taken by another writer meanwhile.
    if (step == SQLITE_FULL && noRoom != nullptr) *noRoom = folder + " ran out of room during the copy";
  }
  snapshot.reset();
  // The copy is one file: without this it would carry the WAL mode of the
  // source and want a log file beside it wherever it is opened.
  if (ok && sqlite3_exec(destination, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    LogDbErrorLine(sqlite3_errcode(destination), sqlite3_errmsg(destination));
    ok = false;
  }
  if (sqlite3_close_v2(destination) != SQLITE_OK) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) RemoveCopy(temp);
  return ok;
}

bool QuillbookDbConnection::BackupToFileChecked(const std::string& path, std::string* noRoom) {
  RequireSystemRight(SystemPart::System, Right::Manage);
  return BackupToFile(path, noRoom);
}
