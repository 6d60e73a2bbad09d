#pragma once
// The queue in which the writers of one database file take their turn, and
// the groups in which they commit.
//
// SQLite has one write lock per file, and with synchronous=FULL every
// commit waits for the disk. The writers of this process wait here, in the
// order they came, instead of polling the lock in SQLite's busy handler. The
// first in line leads a group: it begins a transaction on its own
// connection and runs its write; then each writer that queued meanwhile
// runs its write inside that transaction (in a savepoint of its own, on its
// own thread, with the leader's SQLite handle); then the leader commits
// once for all of them. Each writer is answered only after that commit, with
// its outcome. A writer that must not share a transaction (its connection
// has one open by hand) waits until it leads a group of its own.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

class WriterQueue {
 public:
  // Why a group's commit did not happen, as the commit's EDatabase said.
  struct Failure {
    int code = SQLITE_ABORT;
    std::string description = "the group's transaction was rolled back";
    std::string sql = "COMMIT TRANSACTION";
    int systemErrno = 0;
  };

  // One writer's place, on its own stack, from Enter to the end of its group.
  struct Place {
    explicit Place(bool mayJoin) : mayJoin(mayJoin) {}
    const bool mayJoin;
    bool leads = false;          // its turn came as a group's leader
    sqlite3* handle = nullptr;   // a member: the leader's handle, inside the group's transaction
    bool ended = false;          // a member: its group is over
    bool committed = false;      // ... and committed
    Failure failure;             // ... or not, for this reason
    std::condition_variable wake;
  };

  // The most writers one group takes after its leader: the first of them
  // waits for every later one before it is answered.
  static constexpr std::size_t kMaxMembers = 31;

  // Blocks until the writer leads a group (place.leads) or runs its write in
  // the running group (place.handle).
  void Enter(Place& place);
  // The leader, after its own write, with the transaction open on handle:
  // hands it to each writer in line that may join, one after the other, and
  // returns when the last has run its write (at once when none is waiting).
  void ServeMembers(sqlite3* handle);
  // A member whose write has run (transactionOpen: the group's transaction
  // is still open, so later writers may still join): hands the handle on and
  // waits for the end of its group; place then tells the outcome.
  void Leave(Place& place, bool transactionOpen);
  // The leader, once its transaction is committed or rolled back: tells each
  // member, and gives the lead to the first writer in line.
  void EndGroup(bool committed, const Failure& failure);

  // Blocks until at least count writers wait in line (not yet in a group):
  // tests make a group certain with it.
  void AwaitWaiting(std::size_t count);

 private:
  // Under lock_: gives the handle to the next writer in line when it may join.
  bool HandToNext();

  std::mutex lock_;
  std::deque<Place*> line_;
  std::condition_variable lineGrew_;
  bool busy_ = false;  // a group is running
  Place* leader_ = nullptr;
  std::vector<Place*> members_;
  sqlite3* handle_ = nullptr;
  bool transactionOpen_ = false;
  bool handBack_ = false;
};

// The one queue of every connection of this process on the file at path
// (the same file under another name shares it).
std::shared_ptr<WriterQueue> WriterQueueOf(const std::string& path);
