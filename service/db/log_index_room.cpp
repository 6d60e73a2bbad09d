// Room in the log's index, made before a write adds frames to the log.
#include <cerrno>
#include <cstring>

#include "connection.h"
#include "platform/sqlite/log_index.h"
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
}

void QuillbookDbConnection::MakeRoomForCommitOrThrow() {
  if (!inLogMode.value_or(false)) return;
  if (pageSize == 0) pageSize = static_cast<int>(QueryInt64("PRAGMA page_size"));
  // Mostly within the block made at the begin: then nothing is mapped anew.
  const int result = MakeRoomInLogIndex(db, FramesUpToCommit(db, pageSize));
  if (result != SQLITE_OK) ThrowNoRoomInIndex(*this, result, errno, "COMMIT TRANSACTION");
}
