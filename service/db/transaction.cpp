// Transaction guards.
#include "transaction.h"

#include "common/log_support.h"
#include "connection.h"

namespace {

// SQLite itself rolls the whole transaction back after some failures (a
// disk that is full or fails, memory that runs out): a rollback of ours
// after that would only log a failure of its own ("cannot rollback - no
// transaction is active") beside the one that counts.
bool TransactionStillOpen(QuillbookDbConnection& connection) {
  return connection.db != nullptr && sqlite3_get_autocommit(connection.db) == 0;
}

}  // namespace

WriteTransaction::WriteTransaction(QuillbookDbConnection& connection) : connection_(connection) {
  connection_.ExecOrThrow("BEGIN IMMEDIATE");
  try {
    connection_.MakeRoomInLogIndexOrThrow();
  } catch (...) {
    if (connection_.Exec("ROLLBACK TRANSACTION") != SQLITE_OK) connection_.LogDbError();
    throw;
  }
  open_ = true;
}

void WriteTransaction::Commit() {
  // SQLite writes a commit's frames into the log before it indexes them:
  // an index that cannot take them then would fail a commit the log holds.
  connection_.MakeRoomForCommitOrThrow();
  connection_.ExecOrThrow("COMMIT TRANSACTION");
  open_ = false;
  connection_.TellLogToPlayBack();
}

WriteTransaction::~WriteTransaction() {
  if (open_ && TransactionStillOpen(connection_) && connection_.Exec("ROLLBACK TRANSACTION") != SQLITE_OK)
    connection_.LogDbError();
}

ReadTransaction::ReadTransaction(QuillbookDbConnection& connection) : connection_(connection) {
  Begin();
  connection_.openRead = this;
}

ReadTransaction::~ReadTransaction() {
  connection_.openRead = nullptr;
  End();
}

void ReadTransaction::Begin() {
  if (open_) return;
  connection_.ExecOrThrow("BEGIN");
  open_ = true;
}

void ReadTransaction::End() {
  if (!open_) return;
  open_ = false;
  if (TransactionStillOpen(connection_) && connection_.Exec("ROLLBACK TRANSACTION") != SQLITE_OK)
    connection_.LogDbError();
}
