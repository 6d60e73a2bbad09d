#pragma once
// The index of a database's write-ahead log (its -shm file) is shared
// memory: SQLite maps the file and writes through the mapping. A page of it
// that the file system cannot back when it is written through the mapping
// ends the process with SIGBUS, which no error code can report. That
// happens where a page was never allocated (SQLite grows the file by
// writing one byte into each 4 KB page, which on a file system of smaller
// blocks backs a part of the page only, and with delayed allocation may
// still need a block the file system no longer has when the page is
// written), and on a file system that copies on write (btrfs), where every
// write of a page through the mapping needs new room, allocated ahead or
// not.
#include <sqlite3.h>

#include <cstdint>
#include <string>

// From now on SQLite's own file layer (the unix VFS, whichever of its names
// a database is opened with) keeps every page of an index backed before
// anything writes through it:
// - it grows an index by whole pages allocated (written where the file
//   system cannot allocate ahead), not by a byte per page;
// - it allocates the whole of every writable mapping before it maps it;
//   where the file system has no room, the mapping fails with the system's
//   error and SQLite reports an I/O error of the index (SQLITE_IOERR_SHMMAP)
//   instead of the process ending;
// - on btrfs, an index that its first opener empties (no one else uses it
//   then) is made a file that is not copied on write, so that what was
//   allocated stays where it is.
// Once, before the first database opens (StartSqliteLibrary); false where
// this SQLite offers no way.
bool AllocateLogIndexBeforeMapping();

// Frames of the log one block of the index holds (32 KB of it).
constexpr std::uint32_t kFramesPerLogIndexBlock = 4096;

// Room in the index for `framesToCome` frames beyond those the log holds,
// allocated now. For a connection in write-ahead-log mode inside a write
// transaction, before its write adds frames: SQLite writes a commit's
// frames into the log first and indexes them after, so an index that cannot
// grow then fails a commit whose frames are in the log already, where the
// next opening that rebuilds the index finds them committed. SQLITE_OK, else
// SQLite's error of growing or mapping the index, with errno the system's.
int MakeRoomInLogIndex(sqlite3* db, std::uint32_t framesToCome);

// The index of the log beside a connection's main database, as this process
// maps it.
struct LogIndexFile {
  // Copied on write by its file system (btrfs), which only the index's
  // first opener can stop: where another program made the index before
  // this process opened the database. Every page written through the
  // mapping then needs room anew, allocated ahead or not.
  bool copiedOnWrite = false;
  std::uint64_t bytes = 0;
};
// For a connection whose database this process has mapped the index of
// (a read or write transaction has run); an index not mapped is told as
// not copied on write.
LogIndexFile LogIndexFileOf(sqlite3* db);
// The same for the database at databasePath. Neither opens a file: closing
// any descriptor of a file drops every lock this process's connections hold
// on it.
LogIndexFile LogIndexFileAt(const std::string& databasePath);

// The bytes that playing the log back into the database writes now: the
// pages of the frames after the last one played back, each page once, as
// the index that this connection maps tells them (where a block of the
// index holding some of them is not there, those frames count a page
// each). Only for a connection in write-ahead-log mode (on another, SQLite
// would make an index); 0 for one whose index cannot be mapped.
std::uint64_t LogBytesToPlayBack(sqlite3* db);

// From now on, counts the pages this connection hands to its log (each
// page its cache lets go of in the middle of a transaction, and every page
// of each commit): at the begin of a write transaction.
void CountPagesHandedToLog(sqlite3* db);

// The most frames a commit can add to the log now, in a write transaction
// that began with CountPagesHandedToLog: the pages it has handed to the log
// since, and every page its cache holds (pageSize: the database's).
std::uint32_t FramesUpToCommit(sqlite3* db, int pageSize);
