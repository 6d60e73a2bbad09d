// Transaction guards and the writers' queue.
#include "transaction.h"

#include <climits>
#include <cstdlib>
#include <map>

#include "common/log_support.h"
#include "connection.h"

void WriterQueue::Enter() {
  std::unique_lock<std::mutex> guard(lock_);
  const std::uint64_t ticket = nextTicket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
}

void WriterQueue::Leave() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++serving_;
  }
  turn_.notify_all();
}

std::shared_ptr<WriterQueue> WriterQueueOf(const std::string& path) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<WriterQueue>> registry;
  std::string key = path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) key = resolved;
  std::lock_guard<std::mutex> guard(registryLock);
  std::shared_ptr<WriterQueue> queue = registry[key].lock();
  if (!queue) {
    queue = std::make_shared<WriterQueue>();
    registry[key] = queue;
  }
  return queue;
}

WriteTransaction::WriteTransaction(QuillbookDbConnection& connection) : connection_(connection) {
  // A write inside this connection's own write (a runner called from its
  // work) already has the turn; its begin then fails as SQLite says.
  if (connection_.writerQueue && !connection_.holdsWriterTurn) {
    connection_.writerQueue->Enter();
    connection_.holdsWriterTurn = true;
    ownsTurn_ = true;
  }
  try {
    connection_.ExecOrThrow("BEGIN IMMEDIATE");
  } catch (...) {
    if (ownsTurn_) {
      connection_.holdsWriterTurn = false;
      connection_.writerQueue->Leave();
    }
    throw;
  }
  open_ = true;
}

void WriteTransaction::Commit() {
  connection_.ExecOrThrow("COMMIT TRANSACTION");
  open_ = false;
}

WriteTransaction::~WriteTransaction() {
  if (open_ && connection_.Exec("ROLLBACK TRANSACTION") != SQLITE_OK) connection_.LogDbError();
  if (ownsTurn_) {
    connection_.holdsWriterTurn = false;
    connection_.writerQueue->Leave();
  }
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
