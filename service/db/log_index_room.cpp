// Room in the log's index, made before a write adds frames to the log.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "connection.h"
#include "platform/sqlite/log_index.h"
#include "service/db/room_for_copy.h"
#include "statement.h"

namespace {

// What each write keeps free beyond the index and its own log where the
// index is copied on write: the file system's own bookkeeping for the
// blocks written anew, and the approximate count of free room btrfs gives.
constexpr std::uint64_t kFloorMargin = 1024 * 1024;

// The error of an index that cannot grow, told as SQLite tells a log that
// cannot grow where the folder lacks room.
[[noreturn]] void ThrowNoRoomInIndex(QuillbookDbConnection& c, int result, int error, const char* sql) {
  const int code = ForWantOfRoom(result, error) ? SQLITE_FULL : result;
  c.ThrowDbError(code,
                 std::string(sqlite3_errstr(code)) + " (the index of the log cannot grow: " + std::strerror(error) + ")",
                 sql, error);
}

// Where the index of the log is copied on write (on btrfs, where another
// program opened the database first), every page SQLite writes through its
// mapping needs new room, and a page the folder cannot give ends the
// process with SIGBUS: no allocation ahead helps there. So every write
// keeps a floor of free room, checked before it begins and before its
// commit: each page of the index written anew twice over, the log its
// commit may add, and a margin; below it the write is refused as full.
void KeepFloorOfFreeRoomOrThrow(QuillbookDbConnection& c, std::uint64_t logBytes, const char* sql) {
  const LogIndexFile index = LogIndexFileOf(c.db);
  if (!index.copiedOnWrite) return;
  const std::string database = sqlite3_db_filename(c.db, "main");
  const std::string folder = std::filesystem::path(database).parent_path().string();
  const std::uint64_t floor = 2 * index.bytes + logBytes + kFloorMargin;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    c.Log(LOG_WARNING, "The index of the log of " + database + " is copied on write by its file system, as another "
                       "program opened the database before the service did: every write keeps at least " +
                           SizeText(floor) + " free in " + folder + " and is refused as full below it, so that a "
                           "full folder never ends the service. A start of the service while no other program has "
                           "the database open ends this.");
  }
  const uintmax_t free = FreeBytes(folder);
  if (free >= floor) return;
  c.ThrowDbError(SQLITE_FULL,
                 std::string(sqlite3_errstr(SQLITE_FULL)) + " (the index of the log is copied on write: each write "
                     "keeps " + SizeText(floor) + " free, and " + FreeRoomText(folder) + ")",
                 sql, ENOSPC);
}

}  // namespace

void QuillbookDbConnection::MakeRoomInLogIndexOrThrow() {
  if (!inLogMode) {
    Statement mode(*this, "PRAGMA journal_mode");
    inLogMode = mode.Step() && mode.ColumnText(0) == "wal";
  }
  if (!*inLogMode) return;
  CountPagesHandedToLog(db);
  const int result = MakeRoomInLogIndex(db, kFramesPerLogIndexBlock);
  if (result != SQLITE_OK) ThrowNoRoomInIndex(*this, result, errno, "BEGIN IMMEDIATE");
  KeepFloorOfFreeRoomOrThrow(*this, 0, "BEGIN IMMEDIATE");
}

void QuillbookDbConnection::MakeRoomForCommitOrThrow() {
  if (!inLogMode.value_or(false)) return;
  if (pageSize == 0) pageSize = static_cast<int>(QueryInt64("PRAGMA page_size"));
  // Mostly within the block made at the begin: then nothing is mapped anew.
  const std::uint32_t frames = FramesUpToCommit(db, pageSize);
  const int result = MakeRoomInLogIndex(db, frames);
  if (result != SQLITE_OK) ThrowNoRoomInIndex(*this, result, errno, "COMMIT TRANSACTION");
  KeepFloorOfFreeRoomOrThrow(*this, frames * (static_cast<std::uint64_t>(pageSize) + kLogFrameHeader), "COMMIT TRANSACTION");
}
