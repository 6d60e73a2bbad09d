// Room in the log's index, made before a write adds frames to the log.
#include <cerrno>
#include <cstring>

#include "connection.h"
#include "platform/sqlite/log_index.h"
#include "statement.h"

void QuillbookDbConnection::MakeRoomInLogIndexOrThrow() {
  if (!inLogMode) {
    Statement mode(*this, "PRAGMA journal_mode");
    inLogMode = mode.Step() && mode.ColumnText(0) == "wal";
  }
  if (!*inLogMode) return;
  const int result = MakeRoomInLogIndex(db);
  if (result == SQLITE_OK) return;
  const int error = errno;
  // What the folder lacks is told as SQLite tells a log that cannot grow.
  const int code = ForWantOfRoom(result, error) ? SQLITE_FULL : result;
  ThrowDbError(code,
               std::string(sqlite3_errstr(code)) + " (the index of the log cannot grow: " + std::strerror(error) + ")",
               "BEGIN IMMEDIATE", error);
}
