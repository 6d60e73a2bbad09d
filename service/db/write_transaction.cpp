// The write, read and try runners: how failures inside the layer become
// result codes, log lines and rollbacks (the one error path is
// ResultOfCurrentException).
#include <optional>

#include "connection.h"
#include "transaction.h"

int QuillbookDbConnection::RunWrite(const std::function<int()>& work) {
  // A page that writes: its snapshot ends for the write, and the page reads
  // on in a new one that sees what it wrote.
  ReadTransaction* const pausedRead = holdsWriterTurn ? nullptr : openRead;
  if (pausedRead != nullptr) pausedRead->End();
  struct ResumeRead {
    QuillbookDbConnection& connection;
    ReadTransaction* read;
    ~ResumeRead() {
      if (read == nullptr) return;
      try {
        read->Begin();
        // The caches of the new snapshot, as a page starts with them.
        connection.ClearCaches();
        connection.LoadBaseData();
      } catch (const std::exception&) {
        // The page reads on statement by statement; its own reads report.
        ResultOfCurrentException(connection.logCallback);
      }
    }
  } resume{*this, pausedRead};

  std::optional<WriteTransaction> transaction;
  try {
    transaction.emplace(*this);
  } catch (const EDatabase& e) {
    // Locked by another process, or a transaction already open: the line
    // says all there is, no call stack needed.
    Log(LOG_ERROR, DbErrorLine(e.sql, e.code, e.description));
    return ResultCode::DatabaseError;
  }
  const size_t passwordsBefore = changedPasswords.size();
  try {
    ClearCaches();
    LoadBaseData();
    const int result = work();
    transaction->Commit();
    return result;
  } catch (const std::exception&) {
    transaction.reset();  // rolled back before the next writer's turn
    changedPasswords.resize(passwordsBefore);
    return ResultOfCurrentException(logCallback);
  }
  // Anything else is not ours to turn into a code: the guard rolls back and
  // it passes on.
}

int QuillbookDbConnection::RunRead(const std::function<void()>& read) {
  try {
    ReadTransaction transaction(*this);
    ClearCaches();
    LoadBaseData();
    read();
    return ResultCode::Ok;
  } catch (const std::exception&) {
    return ResultOfCurrentException(logCallback);
  }
}

int QuillbookDbConnection::RunTry(const std::function<void()>& read) {
  try {
    read();
    return ResultCode::Ok;
  } catch (const std::exception&) {
    return ResultOfCurrentException(logCallback);
  }
}
