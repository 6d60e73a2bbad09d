#include "service/db/room_for_copy.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "common/copy_on_write.h"
#include "common/log_support.h"
#include "service/db/upgrade_room.h"

namespace {

// What SQLite adds to the log once: its own header.
constexpr uintmax_t kLogHeader = 32;
// The log's index grows by blocks of 32 KB, each for 4,096 frames; the first
// holds the index's header, which takes the place of 34 of them.
constexpr uintmax_t kIndexBlock = 32768;
constexpr uintmax_t kFramesPerIndexBlock = 4096;
constexpr uintmax_t kFramesInFirstIndexBlock = 4062;

uintmax_t IndexBytes(uintmax_t frames) {
  if (frames <= kFramesInFirstIndexBlock) return kIndexBlock;
  const uintmax_t more = frames - kFramesInFirstIndexBlock;
  return kIndexBlock * (1 + (more + kFramesPerIndexBlock - 1) / kFramesPerIndexBlock);
}

// The folder SQLite writes its temporary files into (a VACUUM's copy of the
// database), chosen as SQLite chooses it: the first of these that is a
// folder it may write in.
std::string SqliteTemporaryFolder() {
  const char* const candidates[] = {sqlite3_temp_directory, std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"),
                                    "/var/tmp", "/usr/tmp", "/tmp", "."};
  for (const char* folder : candidates) {
    struct stat info;
    if (folder != nullptr && ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
        ::access(folder, W_OK | X_OK) == 0) {
      return folder;
    }
  }
  return std::string();
}

bool OnTheSameFileSystem(const std::string& one, const std::string& other) {
  struct stat first, second;
  return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

uintmax_t InBlocks(uintmax_t bytes, uintmax_t block) { return (bytes + block - 1) / block * block; }

struct FolderRoom {
  bool known = false;
  uintmax_t block = 4096;
  uintmax_t free = 0;
};

FolderRoom RoomOf(const std::string& folder) {
  FolderRoom room;
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return room;
  room.known = true;
  room.block = info.f_frsize > 0 ? info.f_frsize : 4096;
  room.free = static_cast<uintmax_t>(info.f_bavail) * room.block;
  return room;
}

std::string FreeText(const std::string& folder, uintmax_t free) {
  std::filesystem::path plain = std::filesystem::path(folder).lexically_normal();
  if (!plain.has_filename() && plain.has_parent_path()) plain = plain.parent_path();  // "/data/" as "/data"
  return plain.string() + " has " + SizeText(free) + " free";
}

// The first bytes of a file ("" when it has fewer).
std::string FileStart(const std::string& file, size_t bytes) {
  std::string start(bytes, '\0');
  std::ifstream in(file, std::ios::binary);
  return in.read(start.data(), static_cast<std::streamsize>(bytes)) ? start : std::string();
}

// The page size a log's header names (big-endian at byte 8), 0 when it
// names none that SQLite writes: then SQLite takes the log for empty.
uintmax_t LogPageSize(const std::string& log) {
  const std::string header = FileStart(log, kLogHeader);
  if (header.empty()) return 0;
  uintmax_t size = 0;
  for (int i = 8; i < 12; ++i) size = size << 8 | static_cast<unsigned char>(header[i]);
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

// Whether the database's header says it is in write-ahead-log mode (its
// read and write versions, bytes 18 and 19, are 2).
bool InLogMode(const std::string& databasePath) {
  const std::string header = FileStart(databasePath, 20);
  return !header.empty() && header[18] == 2 && header[19] == 2;
}

}  // namespace

std::string SizeText(uintmax_t bytes) {
  constexpr double kKilo = 1024.0;
  char text[32];
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof(text), "%.0f KB", bytes / kKilo);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof(text), "%.1f MB", bytes / (kKilo * kKilo));
  } else {
    std::snprintf(text, sizeof(text), "%.1f GB", bytes / (kKilo * kKilo * kKilo));
  }
  return text;
}

uintmax_t SizeOfFiles(const std::vector<std::string>& files) {
  uintmax_t bytes = 0;
  for (const std::string& file : files) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) bytes += info.st_size;
  }
  return bytes;
}

std::string FreeRoomText(const std::string& folder) { return FreeText(folder, RoomOf(folder).free); }

uintmax_t FreeBytes(const std::string& folder) { return RoomOf(folder).free; }

std::string NoRoomFor(const std::string& what, const std::string& folder, uintmax_t bytes, bool keepForLogs) {
  const FolderRoom room = RoomOf(folder);
  if (!room.known) return std::string();
  // The two logs up to the size at which they are trimmed, and the start
  // report and the pid file, each written beside the old one before it
  // takes its place.
  const uintmax_t kept = keepForLogs ? 2 * kLogFileLimit + 4 * room.block : 0;
  const uintmax_t needed = InBlocks(bytes, room.block) + kept;
  if (needed <= room.free) return std::string();
  // Both figures may round to the same text ("40.2 MB"): what is missing
  // tells them apart.
  return what + " needs " + SizeText(needed) + (kept > 0 ? ", " + SizeText(kept) + " of it kept for the logs" : "") +
         ", and " + FreeText(folder, room.free) + " (" + SizeText(needed - room.free) + " too little)";
}

uintmax_t RoomForLogIndex(const std::string& databasePath) {
  struct stat log, index;
  uintmax_t frames = 0;
  if (::stat((databasePath + "-wal").c_str(), &log) == 0) {
    const uintmax_t pageSize = LogPageSize(databasePath + "-wal");
    const uintmax_t logBytes = static_cast<uintmax_t>(log.st_size);
    if (pageSize > 0 && logBytes > kLogHeader) frames = (logBytes - kLogHeader) / (pageSize + kLogFrameHeader);
  } else if (!InLogMode(databasePath)) {
    return 0;
  }
  // A database in write-ahead-log mode without a log gets an empty one at
  // its first open, and an index of one block. Every write then keeps a
  // block of room beyond the log's end (MakeRoomInLogIndex).
  const uintmax_t needed = IndexBytes(frames + kFramesPerIndexBlock);
  // An index left there (by a service that was cut off) is made anew in
  // the room it has.
  const uintmax_t made = ::stat((databasePath + "-shm").c_str(), &index) == 0
                             ? std::min<uintmax_t>(static_cast<uintmax_t>(index.st_blocks) * 512, index.st_size)
                             : 0;
  return needed > made ? needed - made : 0;
}

uintmax_t LeastToOpen(const std::string& databasePath, uintmax_t templateBytes, bool countUpgrade) {
  const std::string folder = std::filesystem::path(databasePath).parent_path().string();
  const uintmax_t block = RoomOf(folder).block;
  // The page size in the database's header (big-endian at byte 16; 1 for 64 KB).
  const std::string header = FileStart(databasePath, 18);
  uintmax_t pageSize = 4096;
  if (!header.empty()) {
    const uintmax_t named = static_cast<unsigned char>(header[16]) << 8 | static_cast<unsigned char>(header[17]);
    pageSize = named == 1 ? 65536 : named >= 512 ? named : pageSize;
  }
  // A database made now goes into write-ahead-log mode at its first open.
  const uintmax_t index = templateBytes > 0 ? IndexBytes(kFramesPerIndexBlock) : RoomForLogIndex(databasePath);
  // The default settings go into a leaf of the settings and of its key's
  // index, with the pages above them: a few pages; an upgrade adds its
  // indexes of every entry, each page a frame of the log.
  constexpr uintmax_t kPagesOfFirstWrite = 4;
  const uintmax_t upgradePages =
      templateBytes > 0 || !countUpgrade ? 0 : BytesTheUpgradeWrites(databasePath) / pageSize;
  const uintmax_t least =
      InBlocks(templateBytes, block) + index + (upgradePages > 0 ? IndexBytes(upgradePages) : 0) +
      InBlocks(kLogHeader + (kPagesOfFirstWrite + upgradePages) * (kLogFrameHeader + pageSize), block);
  if (!FolderCopiesOnWrite(folder)) return least;
  // Where every block written anew takes new room while the one it replaces
  // is held until the file system's next commit (btrfs), all of it may be
  // needed twice over (the start's check reads through an index of its own
  // first, removed before the opening makes its own), and beside it the
  // start's first lines of its logs and its process id file.
  constexpr uintmax_t kStartFilesRoom = 64 * 1024;
  return 2 * least + kStartFilesRoom;
}

std::string NoRoomForCopy(const std::string& folder, uintmax_t bytes, CopyForm form, uintmax_t pageSize,
                          bool indexCopiedOnWrite) {
  const uintmax_t block = RoomOf(folder).block;
  uintmax_t needed = 0;
  if (form == CopyForm::Files) {
    // With the folder a copy may go into, a journal's header and an index.
    needed += InBlocks(bytes, block) + 2 * block + kIndexBlock;
  } else {
    const uintmax_t frames = pageSize > 0 ? (bytes + pageSize - 1) / pageSize : 0;
    needed += InBlocks(kLogHeader + frames * (pageSize + kLogFrameHeader), block) + IndexBytes(frames);
    const std::string temporary = SqliteTemporaryFolder();
    if (!temporary.empty() && OnTheSameFileSystem(folder, temporary)) needed += InBlocks(bytes, block);
    // The log goes only once its pages are in the database, and what the
    // file system frees comes back only at its next commit.
    if (FolderCopiesOnWrite(folder)) needed += InBlocks(bytes, block);
    if (indexCopiedOnWrite) needed += FloorBesideCopiedIndex(IndexBytes(frames));
  }
  return NoRoomFor("the copy", folder, needed, true);
}

uintmax_t FloorBesideCopiedIndex(uintmax_t indexBytes) {
  constexpr uintmax_t kMargin = 1024 * 1024;
  return 2 * indexBytes + kMargin;
}

uintmax_t RoomToEmptyLog(const std::string& folder, uintmax_t logBytes, uintmax_t copiedIndexBytes) {
  uintmax_t needed = copiedIndexBytes > 0 ? FloorBesideCopiedIndex(copiedIndexBytes) : 0;
  if (logBytes > kLogHeader && FolderCopiesOnWrite(folder)) needed += logBytes;
  return needed;
}

namespace {

// A database by its file, whatever name leads to it (SQLite names it by its
// full path with ".." resolved, the service by its data folder).
using FileId = std::pair<dev_t, ino_t>;

std::mutex g_toPlayBackLock;
std::map<FileId, uintmax_t> g_toPlayBack;

bool IdOf(const std::string& path, FileId& id) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  id = {info.st_dev, info.st_ino};
  return true;
}

}  // namespace

uintmax_t LogToPlayBack(const std::string& databasePath) {
  if (FileId id; IdOf(databasePath, id)) {
    std::lock_guard<std::mutex> guard(g_toPlayBackLock);
    if (const auto told = g_toPlayBack.find(id); told != g_toPlayBack.end()) return told->second;
  }
  return SizeOfFiles({databasePath + "-wal"});
}

void NoteLogToPlayBack(const std::string& databasePath, uintmax_t bytes) {
  FileId id;
  if (!IdOf(databasePath, id)) return;
  std::lock_guard<std::mutex> guard(g_toPlayBackLock);
  g_toPlayBack[id] = bytes;
}

std::string NoRoomToEmptyLog(const std::string& folder, uintmax_t logBytes, uintmax_t copiedIndexBytes,
                             bool keepForLogs) {
  const uintmax_t needed = RoomToEmptyLog(folder, logBytes, copiedIndexBytes);
  if (needed == 0) return std::string();
  return NoRoomFor("playing the log into the database", folder, needed, keepForLogs);
}
