// The compaction of the database (VACUUM), run at the start.
#include <filesystem>

#include "connection.h"
#include "platform/sqlite/log_index.h"
#include "service/db/exceptions.h"
#include "service/db/room_for_copy.h"
#include "statement.h"

// A VACUUM writes every page into the log, and the log file keeps that size
// afterwards, done or cut off by a disk that filled while it ran, until the
// last connection closes (later writes only go over it). Left so, it would
// hold the room of a whole database under the logs.
std::string QuillbookDbConnection::EmptyLog() {
  std::string why;
  try {
    Statement checkpoint(*this, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (checkpoint.Step() && checkpoint.ColumnInt64(0) != 0) why = "a reader of the database kept it from that";
  } catch (const EDatabase& e) {
    why = FailureWords(e.code, e.description, e.systemErrno);
  }
  LogToPlayBackNow();
  return why;
}

QuillbookDbConnection::CompactionOutcome QuillbookDbConnection::Compact() {
  const std::string database = sqlite3_db_filename(db, "main");
  const std::string folder = std::filesystem::path(database).parent_path().string();
  // Mapped by the opening's first reading.
  const LogIndexFile index = LogIndexFileOf(db);
  // What an earlier start's compaction left there is given back first, and
  // what the opening wrote, which the log could not give back after a
  // compaction cut off for room: it would need room in the database. That
  // is a checkpoint too, which on a file system that copies on write takes
  // room for every page it plays back.
  if (std::string noRoom = NoRoomToEmptyLog(folder, LogToPlayBackNow(), index.copiedOnWrite ? index.bytes : 0, true);
      !noRoom.empty()) {
    return {false, "the log beside it (" + SizeText(SizeOfFiles({database + "-wal"})) + ") is left as it is: " + noRoom};
  }
  EmptyLog();
  const std::int64_t pageSize = QueryInt64("PRAGMA page_size");
  const std::int64_t pages = QueryInt64("PRAGMA page_count");
  if (std::string noRoom =
          NoRoomForCopy(folder, pages * pageSize, CopyForm::Compaction, pageSize, index.copiedOnWrite);
      !noRoom.empty()) {
    return {false, noRoom};
  }
  const bool compacted = Exec("VACUUM") == SQLITE_OK;
  const std::string failure =
      FailureWords(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_system_errno(db));
  const uintmax_t written = SizeOfFiles({database + "-wal"});
  const std::string notEmptied = EmptyLog();
  const std::string logLeft = notEmptied.empty() ? std::string()
                                                 : "the log it wrote could not be emptied (" + notEmptied +
                                                       "): it keeps " + SizeText(written) + " until a later start "
                                                       "or the service's end empties it";
  if (compacted) return {true, logLeft};
  return {false, "the compaction failed (" + failure + "); " + (logLeft.empty() ? "the log it wrote is emptied again" : logLeft)};
}
