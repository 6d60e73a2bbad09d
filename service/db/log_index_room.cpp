// Room in the log's index, made before a write adds frames to the log.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "connection.h"
#include "common/copy_on_write.h"
#include "platform/sqlite/log_index.h"
#include "service/db/room_for_copy.h"
#include "statement.h"

namespace {

// The error of an index that cannot grow, told as SQLite tells a log that
// cannot grow where the folder lacks room.
[[noreturn]] void ThrowNoRoomInIndex(QuillbookDbConnection& c, int result, int error, const char* sql) {
  const int code = ForWantOfRoom(result, error) ? SQLITE_FULL : result;
  c.ThrowDbError(code,
                 std::string(sqlite3_errstr(code)) + " (the index of the log cannot grow: " + std::strerror(error) + ")",
                 sql, error);
}

// Where the index of the log is copied on write (on btrfs, where another
// program opened the database first), every write keeps the floor of free
// room beside it (FloorBesideCopiedIndex) and the log its commit may add,
// checked before it begins and before its commit; below it the write is
// refused as full.
void KeepFloorOfFreeRoomOrThrow(QuillbookDbConnection& c, std::uint64_t logBytes, const char* sql) {
  const LogIndexFile index = LogIndexFileOf(c.db);
  if (!index.copiedOnWrite) return;
  const std::string database = sqlite3_db_filename(c.db, "main");
  const std::string folder = std::filesystem::path(database).parent_path().string();
  const std::uint64_t floor = FloorBesideCopiedIndex(index.bytes) + logBytes;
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

uintmax_t QuillbookDbConnection::LogToPlayBackNow() {
  if (db == nullptr || !inLogMode.value_or(false)) return 0;
  const uintmax_t bytes = LogBytesToPlayBack(db);
  NoteLogToPlayBack(sqlite3_db_filename(db, "main"), bytes);
  return bytes;
}

void QuillbookDbConnection::TellLogToPlayBack() {
  if (db == nullptr) return;
  if (!folderCopiesOnWrite) {
    folderCopiesOnWrite = FolderCopiesOnWrite(std::filesystem::path(sqlite3_db_filename(db, "main")).parent_path());
  }
  if (*folderCopiesOnWrite) LogToPlayBackNow();
}

void QuillbookDbConnection::LeaveLogWhereNoRoomToEmptyIt() {
  if (!inLogMode.value_or(false)) return;
  const std::string database = sqlite3_db_filename(db, "main");
  const std::string folder = std::filesystem::path(database).parent_path().string();
  const LogIndexFile index = LogIndexFileOf(db);
  const std::string noRoom = NoRoomToEmptyLog(folder, LogToPlayBackNow(), index.copiedOnWrite ? index.bytes : 0, false);
  if (noRoom.empty()) return;
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    Log(LOG_WARNING, "The log of " + database + " is left as it is when the service closes the database, for its "
                     "next start to play into it: " + noRoom);
  }
}
