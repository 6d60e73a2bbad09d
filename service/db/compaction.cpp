// The compaction of the database (VACUUM), run at the start.
#include <filesystem>

#include "connection.h"
#include "service/db/room_for_copy.h"

// A VACUUM writes every page into the log, and the log file keeps that size
// afterwards, done or cut off by a disk that filled while it ran, until the
// last connection closes (later writes only go over it). Left so, it would
// hold the room of a whole database under the logs.
bool QuillbookDbConnection::EmptyLog() {
  try {
    return QueryInt64("PRAGMA wal_checkpoint(TRUNCATE)") == 0;
  } catch (const EDatabase&) {
    return false;
  }
}

std::string QuillbookDbConnection::Compact() {
  // What an earlier start's compaction left there is given back first, and
  // what the opening wrote, which the log could not give back after a
  // compaction cut off for room: it would need room in the database.
  EmptyLog();
  const std::string folder = std::filesystem::path(sqlite3_db_filename(db, "main")).parent_path().string();
  const std::int64_t pageSize = QueryInt64("PRAGMA page_size");
  const std::int64_t pages = QueryInt64("PRAGMA page_count");
  if (std::string noRoom = NoRoomForCopy(folder, pages * pageSize, CopyForm::Compaction, pageSize); !noRoom.empty()) {
    return noRoom;
  }
  const bool compacted = Exec("VACUUM") == SQLITE_OK;
  const std::string failure =
      FailureWords(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_system_errno(db));
  const bool emptied = EmptyLog();
  if (compacted) return std::string();
  return "the compaction failed (" + failure + "); the log it wrote " +
         (emptied ? "is emptied again" : "could not be emptied");
}
