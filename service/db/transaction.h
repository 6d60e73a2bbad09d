#pragma once
// The transactions of the database layer as scope guards, and the queue in
// which the writers of one database file take their turn.
//
// The database runs in WAL mode: a reader works on the snapshot its read
// transaction began with and never waits for a writer, so pages run side by
// side. Writers still need SQLite's one write lock; the writers of this
// process wait for it here, in the order they came, instead of polling it in
// SQLite's busy handler.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class QuillbookDbConnection;

class WriterQueue {
 public:
  void Enter();  // blocks until every writer that came earlier has left
  void Leave();

 private:
  std::mutex lock_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

// The one queue of every connection of this process on the file at path
// (the same file under another name shares it).
std::shared_ptr<WriterQueue> WriterQueueOf(const std::string& path);

// "BEGIN IMMEDIATE" after the writer's turn has come; rolls back on
// destruction unless committed, and gives the turn to the next writer.
// A failed begin throws EDatabase with the turn given back and nothing
// rolled back (a transaction the caller opened by hand stays open).
class WriteTransaction {
 public:
  explicit WriteTransaction(QuillbookDbConnection& connection);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();  // "COMMIT TRANSACTION"; a failure throws EDatabase and the destructor rolls back

 private:
  QuillbookDbConnection& connection_;
  bool ownsTurn_ = false;
  bool open_ = false;
};

// A deferred read transaction: one consistent snapshot from the first read
// on, without SQLite's write lock. Ends (nothing to keep) on destruction.
// A write run on the connection meanwhile ends the snapshot and begins a
// new one afterwards, which then sees that write.
class ReadTransaction {
 public:
  explicit ReadTransaction(QuillbookDbConnection& connection);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  void End();    // ends the snapshot now (nothing happens when already ended)
  void Begin();  // a new snapshot

 private:
  QuillbookDbConnection& connection_;
  bool open_ = false;
};
