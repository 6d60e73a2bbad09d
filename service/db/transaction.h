#pragma once
// The transactions of the database layer as scope guards.
//
// The database runs in WAL mode: a reader works on the snapshot its read
// transaction began with and never waits for a writer, so pages run side by
// side. Writers still need SQLite's one write lock; they take their turn in
// the writers' queue first (writer_queue.h).

class QuillbookDbConnection;

// "BEGIN IMMEDIATE" (the writer's turn has come); rolls back on destruction
// unless committed. A failed begin throws EDatabase with nothing rolled back
// (a transaction the caller opened by hand stays open).
class WriteTransaction {
 public:
  explicit WriteTransaction(QuillbookDbConnection& connection);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();  // "COMMIT TRANSACTION"; a failure throws EDatabase and the destructor rolls back

 private:
  QuillbookDbConnection& connection_;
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
