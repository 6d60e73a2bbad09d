// Transaction guards.
#include "transaction.h"

#include "common/log_support.h"
#include "connection.h"

WriteTransaction::WriteTransaction(QuillbookDbConnection& connection) : connection_(connection) {
  connection_.ExecOrThrow("BEGIN IMMEDIATE");
  open_ = true;
}

void WriteTransaction::Commit() {
  connection_.ExecOrThrow("COMMIT TRANSACTION");
  open_ = false;
}

WriteTransaction::~WriteTransaction() {
  if (open_ && connection_.Exec("ROLLBACK TRANSACTION") != SQLITE_OK) connection_.LogDbError();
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
  if (connection_.Exec("ROLLBACK TRANSACTION") != SQLITE_OK) connection_.LogDbError();
}
