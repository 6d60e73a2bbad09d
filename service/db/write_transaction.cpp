// The write, read and try runners: how failures inside the layer become
// result codes, log lines and rollbacks (the one error path is
// ResultOfCurrentException).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "common/log_support.h"
#include "connection.h"
#include "transaction.h"
#include "writer_queue.h"

namespace {

thread_local std::uint64_t t_writesCommitted = 0;

// This connection's turn in the writers' queue, from its arrival to the end
// of its group.
struct WriterTurn {
  WriterTurn(QuillbookDbConnection& connection, bool mayJoin) : connection(connection), place(mayJoin) {
    connection.writerQueue->Enter(place);
    connection.holdsWriterTurn = true;
  }
  ~WriterTurn() {
    connection.holdsWriterTurn = false;
    // After the leader's commit or rollback: the next leader begins at once.
    if (place.leads) connection.writerQueue->EndGroup(committed, failure);
  }
  QuillbookDbConnection& connection;
  WriterQueue::Place place;
  bool committed = false;          // the leader: its group's commit
  WriterQueue::Failure failure;    // the leader: why not
};

// A member's tree may be of a version that only its group's commit makes
// true (an earlier member changed the tree): without that commit a later
// write may count the same version with other contents, so it is not kept.
void ForgetUncommittedTree(QuillbookDbConnection& c) {
  c.liveTreeVersion = -1;
  c.keptTree = QuillbookDbConnection::KeptProjectTree();
}

// The leader (or a write without a queue): its own write in a transaction
// of its own connection, then the writes queued meanwhile, one commit.
int LeadWrite(QuillbookDbConnection& c, const std::function<int()>& work, WriterTurn* turn) {
  std::optional<WriteTransaction> transaction;
  try {
    transaction.emplace(c);
  } catch (const EInterrupted&) {
    return ResultCode::DatabaseError;  // the stop's: the request entry says so
  } catch (const EDatabase& e) {
    // Locked by another process, or a transaction already open: the line
    // says all there is, no call stack needed.
    c.Log(LOG_ERROR, DbErrorLine(e.sql, e.code, e.description));
    return ResultCode::DatabaseError;
  }
  const std::size_t passwordsBefore = c.changedPasswords.size();
  try {
    c.ClearCaches();
    c.LoadBaseData();
    const int result = work();
    // Only into a transaction that is still open: a savepoint outside one
    // would begin and commit a transaction of its own.
    if (turn != nullptr && sqlite3_get_autocommit(c.db) == 0) c.writerQueue->ServeMembers(c.db);
    try {
      transaction->Commit();
    } catch (const EDatabase& e) {
      if (turn != nullptr) turn->failure = WriterQueue::Failure{e.code, e.description, e.sql, e.systemErrno};
      throw;
    }
    if (turn != nullptr) turn->committed = true;
    ++t_writesCommitted;
    return result;
  } catch (const std::exception&) {
    transaction.reset();  // rolled back before the next writer's turn
    c.changedPasswords.resize(passwordsBefore);
    return ResultOfCurrentException(c.logCallback);
  }
  // Anything else is not ours to turn into a code: the guard rolls back and
  // it passes on.
}

// A member of the running group: its write in a savepoint of the leader's
// transaction, on the leader's handle, so that a failure undoes this write
// alone; answered after the group's commit.
int JoinWrite(QuillbookDbConnection& c, const std::function<int()>& work, WriterQueue::Place& place) {
  sqlite3* const own = c.db;
  c.db = place.handle;
  const std::size_t passwordsBefore = c.changedPasswords.size();
  int result = ResultCode::Ok;
  bool failed = false;
  std::exception_ptr foreign;
  try {
    c.ExecOrThrow("SAVEPOINT queued_write");
    try {
      c.ClearCaches();
      c.LoadBaseData();
      result = work();
      c.ExecOrThrow("RELEASE queued_write");
    } catch (...) {
      // Only within the group's transaction: a full disk may have ended it.
      if (sqlite3_get_autocommit(c.db) == 0 &&
          (c.Exec("ROLLBACK TO queued_write") != SQLITE_OK || c.Exec("RELEASE queued_write") != SQLITE_OK))
        c.LogDbError();
      throw;
    }
  } catch (const std::exception&) {
    failed = true;
    result = ResultOfCurrentException(c.logCallback);
  } catch (...) {
    foreign = std::current_exception();
  }
  // A failure that ended the whole transaction (SQLite does so on a full
  // disk or an I/O error) leaves nothing for later writers to join.
  const bool transactionOpen = sqlite3_get_autocommit(c.db) == 0;
  c.db = own;
  c.writerQueue->Leave(place, transactionOpen);
  if (failed || foreign || !place.committed) c.changedPasswords.resize(passwordsBefore);
  if (!place.committed) ForgetUncommittedTree(c);
  if (place.committed && !failed && !foreign) ++t_writesCommitted;
  if (foreign) std::rethrow_exception(foreign);
  if (failed || place.committed) return result;
  try {
    c.ThrowDbError(place.failure.code, place.failure.description, place.failure.sql, place.failure.systemErrno);
  } catch (const std::exception&) {
    return ResultOfCurrentException(c.logCallback);
  }
}

}  // namespace

std::uint64_t WritesCommittedOnThisThread() { return t_writesCommitted; }

UncountedWrites::UncountedWrites() : counted_(t_writesCommitted) {}
UncountedWrites::~UncountedWrites() { t_writesCommitted = counted_; }

int QuillbookDbConnection::RunWrite(const std::function<int()>& work) {
  failedForWantOfRoom = false;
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

  // A write inside this connection's own write (a runner called from its
  // work) already has the turn; its begin then fails as SQLite says.
  if (writerQueue == nullptr || holdsWriterTurn) return LeadWrite(*this, work, nullptr);
  // A transaction opened by hand stays this connection's own: such a write
  // leads a group of its own, where its begin fails as SQLite says.
  WriterTurn turn(*this, sqlite3_get_autocommit(db) != 0);
  if (!turn.place.leads) return JoinWrite(*this, work, turn.place);
  return LeadWrite(*this, work, &turn);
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
