#pragma once
// The soundness of a database file, checked before anything opens it for
// use. The file is only read (a journal that a cut-off write left is played
// back on a private copy): one that is refused stays byte for byte as it
// was, with no switch to the write-ahead log, no upgrade, no default
// settings, and no new file beside it but the index of its log where it came
// with a log and none (SQLite's reading makes it, and only SQLite removes a
// file beside a database: another program may use it). Only where no copy
// can be made is the journal played back on the file itself, as SQLite's
// recovery does.
// Another program may be writing the file meanwhile: only a reading that
// its writes cannot change, one under SQLite's locks, calls it damaged.
#include <atomic>
#include <string>
#include <vector>

// The tables that every version of this system's database has, in the
// order the findings name them.
const std::vector<std::string>& TablesOfEveryVersion();

struct DatabaseFindings {
  // SQLite's quick check of the whole file: every page and record, without
  // comparing the indexes with their tables. "" when it is sound or does not
  // exist yet, else the first finding.
  std::string damage;
  // "" unless reading the file failed for another cause than what it holds
  // (an I/O error, memory): SQLite's words, with the system's for an I/O
  // error. That says nothing about its soundness: damage and missingTables
  // stay empty.
  std::string unread;
  // The tables of this system's database that a sound file lacks (none when
  // it has them all or does not exist yet). Only those count that no upgrade
  // makes: a file without them holds some other program's data.
  std::vector<std::string> missingTables;
  // "" unless the journal of a cut-off write was played back on the file
  // itself, because no copy could be made: why no copy could be made.
  std::string playedBackInPlace;
  // "" unless the folder has no room for what reading the file writes
  // beside it (the index of its log): how much that needs and how much is
  // free. The file is then not read (or its reading found no room), which
  // says nothing about its soundness: damage and missingTables stay empty.
  std::string noRoom;
};

// One reading of the file for both findings, where its folder has room for
// the index of its log that the reading, or the service's first open, makes
// (RoomForLogIndex; the finding then tells what the opening takes with it,
// LeastToOpen). Removes the folders that a cut-off check left beside it.
// Throws Exception when the file has a journal to play back that can be
// played back neither on a copy nor on the file. The waits for another
// program's lock, and the reading, give up once *stop is set (a stop of the
// service during its start): the findings are then empty.
DatabaseFindings CheckDatabaseFile(const std::string& path, const std::atomic<bool>* stop = nullptr);
