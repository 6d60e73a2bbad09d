// The compaction of the database (VACUUM), run at the start.
#include <cstring>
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
  // A file that SQLite could not grow for want of room (the log's index
  // among them) is an I/O error to SQLite; it is a full folder, and said so.
  const int code = sqlite3_extended_errcode(db);
  const int error = sqlite3_system_errno(db);
  const std::string failure = (code & 0xff) == SQLITE_IOERR && ForWantOfRoom(code, error)
                                  ? sqlite3_errstr(SQLITE_FULL) + std::string(" (") + std::strerror(error) + ")"
                                  : sqlite3_errmsg(db);
  const bool emptied = EmptyLog();
  if (compacted) return std::string();
  return "the compaction failed (" + failure + "); the log it wrote " +
         (emptied ? "is emptied again" : "could not be emptied");
}
