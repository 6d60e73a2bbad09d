#pragma once
// Work that writes a whole copy of the database (the start check's copy to
// play a journal back on, the start's compaction, an online backup) needs
// that much free room where it writes; without it, it would fill the file
// system under the logs and every later write. Room for the service's own
// logs, start report and pid file is kept out of what such work may take.
// Reading a database at all may need room too, for the index of its log.
#include <cstdint>
#include <string>
#include <vector>

// What SQLite adds to the log for each page beside the page: a frame header.
constexpr uintmax_t kLogFrameHeader = 24;

enum class CopyForm {
  // The bytes as they are (a copy of the files, an online backup), with a
  // journal and a shared-memory index beside the copy while it is written.
  Files,
  // SQLite's VACUUM of a database in write-ahead-log mode: the database
  // once into SQLite's folder of temporary files (which counts where it is
  // on the same file system), then every page again as a frame of the
  // -wal, each with its header, and the -shm index growing with the frames.
  Compaction,
};

// Why `folder` has no room for a copy of `bytes` of database written in
// `form` (pageSize: the database's page size, one log frame per page of a
// compaction), or "" when it has: NoRoomFor "the copy", with room kept for
// the logs. A compaction's log is played back into the database after it,
// which on a file system that copies on write takes room for every page
// again; where the index of the log is copied on write (indexCopiedOnWrite)
// the floor beside it must still hold once the index has grown with the
// compaction's frames.
std::string NoRoomForCopy(const std::string& folder, uintmax_t bytes, CopyForm form, uintmax_t pageSize = 0,
                          bool indexCopiedOnWrite = false);

// Where the index of the log is copied on write (on btrfs, where another
// program made it), every page written through its mapping needs new room,
// and a page the folder cannot give ends the process with SIGBUS, which no
// allocation ahead prevents. Work that writes through it keeps this much
// free beside what it writes itself: the index twice over (its pages are
// written anew while the old ones are held until the file system's commit)
// and a margin for the file system's own bookkeeping of the blocks written
// anew and for btrfs's approximate count of free room.
uintmax_t FloorBesideCopiedIndex(uintmax_t indexBytes);

// Why `folder` has no room for a checkpoint that writes `logBytes` of the
// log's pages into the database (LogToPlayBack), or "" when it has: on a
// file system that copies on write each page it writes takes new room, and where the
// index of the log is copied on write (copiedIndexBytes: its size, else 0)
// the floor beside it is kept as well; elsewhere a checkpoint writes where
// the pages lie and needs nothing. With keepForLogs as NoRoomFor.
std::string NoRoomToEmptyLog(const std::string& folder, uintmax_t logBytes, uintmax_t copiedIndexBytes,
                             bool keepForLogs);

// The room that writing `logBytes` of the log's pages into the database takes
// (NoRoomToEmptyLog), 0 where it takes none.
uintmax_t RoomToEmptyLog(const std::string& folder, uintmax_t logBytes, uintmax_t copiedIndexBytes);

// What playing the log of databasePath back into the database writes (on
// a file system that copies on write, each page it writes takes new room),
// as this process's connections last told it (NoteLogToPlayBack): after each
// write there, the opening's compaction and a close. Told without opening
// any file of the database; before a connection has told it, as much as
// the log's file can hold. For those with no connection at hand, such as
// the log writer.
uintmax_t LogToPlayBack(const std::string& databasePath);
void NoteLogToPlayBack(const std::string& databasePath, uintmax_t bytes);

// Why `folder` has no room for the `bytes` that `what` writes there, or ""
// when it has; with keepForLogs, room for the logs, the start report and the
// pid file is kept out of it as well: "the copy needs 1.4 MB, 144 KB of it
// kept for the logs, and /data has 844 KB free (600 KB too little)".
std::string NoRoomFor(const std::string& what, const std::string& folder, uintmax_t bytes, bool keepForLogs);

// "/data has 844 KB free".
std::string FreeRoomText(const std::string& folder);
// The bytes free there (0 when it cannot be told).
uintmax_t FreeBytes(const std::string& folder);

// The room that the index of a database's log (-shm beside its -wal) still
// takes when a reading and the service's first write make it: SQLite
// indexes a log that has no index yet on the first reading, a read-only one
// too, in blocks of 32 KB for every 4,096 pages the log holds, and every
// write of the service keeps one block more, for the pages it may add; a
// database in write-ahead-log mode without a log gets an empty one at its
// first open. 0 for a database in another mode without a log.
uintmax_t RoomForLogIndex(const std::string& databasePath);

// The least room that opening the database takes from its folder, told
// before it opens (what the opening makes, its index above all, is taken
// from the room that was free): the index of its log (RoomForLogIndex), the
// log's header and the pages of a first write (its default settings), the
// indexes of every entry that an upgrade makes (BytesTheUpgradeWrites), and
// for a database still to be made (templateBytes > 0) its copy of the
// template; in whole blocks of the folder's file system, and twice over
// with the start's other files where the file system copies on write.
// Without countUpgrade, as for a database already upgraded. It reads the
// files: never while a connection of this process has the database open,
// as closing a descriptor of a file drops every lock the process holds on
// it.
uintmax_t LeastToOpen(const std::string& databasePath, uintmax_t templateBytes, bool countUpgrade = true);

// The bytes of those files that exist.
uintmax_t SizeOfFiles(const std::vector<std::string>& files);

// Bytes as a person reads them in a message: "844 KB", "1.4 MB".
std::string SizeText(uintmax_t bytes);
