#pragma once
// The index of a database's write-ahead log (its -shm file) is shared
// memory: SQLite maps the file and writes through the mapping. A page of it
// that the file system has not allocated gets its block at the first write
// through it, and where none is left the kernel ends the process with
// SIGBUS, which no error code can report. SQLite grows the file by writing
// one byte into each 4 KB page, which on a file system of smaller blocks
// backs a part of the page only, and with delayed allocation may still
// need a block the file system no longer has when the page is written.
#include <sqlite3.h>

// From now on SQLite's own file layer (the unix VFS, whichever of its names
// a database is opened with) allocates the whole of every writable mapping
// before it maps it; where the file system has no room, the mapping fails
// with the system's error and SQLite reports an I/O error of the index
// (SQLITE_IOERR_SHMMAP) instead of the process ending. A file system that
// cannot allocate ahead is mapped as SQLite maps it. Once, before the first
// database opens (StartSqliteLibrary); false where this SQLite offers no way.
bool AllocateLogIndexBeforeMapping();

// Room in the index for a block of frames (4,096) beyond those the log
// holds, allocated now. For a connection in write-ahead-log mode inside a
// write transaction, before its write adds frames: SQLite writes a commit's
// frames into the log first and indexes them after, so an index that cannot
// grow then fails a commit whose frames are in the log already, where the
// next opening that rebuilds the index finds them committed. SQLITE_OK, else
// SQLite's error of growing or mapping the index, with errno the system's.
int MakeRoomInLogIndex(sqlite3* db);
