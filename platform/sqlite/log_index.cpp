#include "platform/sqlite/log_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/copy_on_write.h"

namespace {

using MapCall = void* (*)(void*, size_t, int, int, int, off_t);
using WriteAtCall = ssize_t (*)(int, const void*, size_t, off_t);
using TruncateCall = int (*)(int, off_t);
MapCall g_sqliteMap = nullptr;
WriteAtCall g_sqliteWriteAt = nullptr;
TruncateCall g_sqliteTruncate = nullptr;

// SQLite grows an index by pages of this size, one zero byte written at
// the end of each.
constexpr off_t kIndexPage = 4096;

// Whether the file open on fd is the index of a log, by its name.
bool IsLogIndex(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[4096];
  const ssize_t length = ::readlink(link, name, sizeof name);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof name)) return false;
  return std::string_view(name, static_cast<size_t>(length)).ends_with("-shm");
}

// Each index file this process has mapped, and whether it is copied on
// write: one entry a file, its state as of its latest mapping (a file
// stays copied on write while it is open; only its first opener, after
// every process closed it, can change that).
struct MappedIndex {
  dev_t device;
  ino_t inode;
  bool copiedOnWrite;
};
std::mutex g_mappedLock;
std::vector<MappedIndex> g_mapped;
// Whether any of them was copied on write: mostly none is, and a write
// asks no further.
std::atomic<bool> g_anyCopiedOnWrite{false};

void NoteMappedIndex(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return;
  const bool copied = CopiedOnWrite(fd);
  if (copied) g_anyCopiedOnWrite = true;
  std::lock_guard<std::mutex> guard(g_mappedLock);
  for (MappedIndex& mapped : g_mapped) {
    if (mapped.device == info.st_dev && mapped.inode == info.st_ino) {
      mapped.copiedOnWrite = copied;
      return;
    }
  }
  g_mapped.push_back({info.st_dev, info.st_ino, copied});
}

// The unix VFS maps nothing else shared and writable: the database file's
// own mapping (mmap_size) is read-only.
void* MapAllocated(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if ((protection & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0 && fd >= 0) {
    // SQLite maps an index's blocks from the first on.
    if (offset == 0) NoteMappedIndex(fd);
    int result = 0;
    do {
      result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    // Not glibc's posix_fallocate: where the file system cannot allocate
    // ahead it writes a byte into each block, racing with the processes
    // that use the index meanwhile. There the index's pages were written
    // whole as it grew (WriteAtWholePages).
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return MAP_FAILED;
  }
  return g_sqliteMap(address, length, protection, flags, fd, offset);
}

// SQLite grows an index by writing a byte at the end of each new page,
// which backs only the page's last block where the file system's blocks
// are smaller than the page. The whole page is allocated instead (and the
// file grown over it, as the byte would), and where the file system cannot
// allocate ahead (ext2, ext3) written whole. Only the writer grows an
// index, under the write lock, and nothing has been written in a page
// beyond the file's end: its zeros change nothing anyone reads. (A file the
// first opener has just emptied to its first bytes is rebuilt from the log
// before it is read.)
ssize_t WriteAtWholePages(int fd, const void* data, size_t count, off_t offset) {
  if (count != 1 || *static_cast<const char*>(data) != '\0' || offset % kIndexPage != kIndexPage - 1 ||
      !IsLogIndex(fd)) {
    return g_sqliteWriteAt(fd, data, count, offset);
  }
  const off_t pageStart = offset - (kIndexPage - 1);
  int result = 0;
  do {
    result = ::fallocate(fd, 0, pageStart, kIndexPage);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 1;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return -1;
  static const char kZeros[kIndexPage] = {};
  for (off_t done = 0; done < kIndexPage;) {
    const ssize_t written = g_sqliteWriteAt(fd, kZeros + done, static_cast<size_t>(kIndexPage - done), pageStart + done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return written;
    }
    if (written == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += written;
  }
  return 1;
}

// On btrfs, room allocated ahead is no room for the writes through the
// mapping unless the index is not copied on write (copy_on_write.h), which
// only an empty file can be made. SQLite's first opener of an index cuts
// it to its first bytes, rebuilt from the log before anyone reads them, and
// no other process has it open then: it is emptied first.
int TruncateWithoutCopyOnWrite(int fd, off_t length) {
  if (CopiedOnWrite(fd) && IsLogIndex(fd) && g_sqliteTruncate(fd, 0) == 0) {
    StopCopyOnWrite(fd);  // where it cannot be had, the index is copied on write as before
  }
  return g_sqliteTruncate(fd, length);
}

// The index's layout as SQLite documents it (the WAL-index format): blocks
// of 32 KB, each indexing 4,096 frames, the first 34 fewer for the header
// at its start; there the number of the last valid frame of the log
// (mxFrame) is the 32-bit word at byte 16, that of the last frame played
// back into the database (nBackfill) the one at byte 96, and the page size
// the 16-bit word at byte 14, in the machine's order. Each block begins with
// the page numbers of its frames, one 32-bit word each, in the first block
// after the 136 bytes of the header.
constexpr int kBlockBytes = 32768;
constexpr std::uint32_t kFramesInFirstBlock = 4062;
constexpr int kPageSizeHalfWord = 7;
constexpr int kLastFrameWord = 4;
constexpr int kPlayedBackWord = 24;
constexpr int kFirstBlockPagesWord = 34;

int BlockOfFrame(std::uint64_t frame) {
  return static_cast<int>((frame + kFramesPerLogIndexBlock - kFramesInFirstBlock - 1) / kFramesPerLogIndexBlock);
}

// Puts `ours` in place of SQLite's system call `name`, keeping SQLite's own
// in `*sqlites`; true when ours is in place.
template <typename Call>
bool Replace(sqlite3_vfs* vfs, const char* name, Call ours, Call* sqlites) {
  const sqlite3_syscall_ptr own = vfs->xGetSystemCall(vfs, name);
  const auto replacement = reinterpret_cast<sqlite3_syscall_ptr>(ours);
  if (own == replacement) return true;
  if (own == nullptr) return false;
  *sqlites = reinterpret_cast<Call>(own);
  return vfs->xSetSystemCall(vfs, name, replacement) == SQLITE_OK;
}

}  // namespace

bool AllocateLogIndexBeforeMapping() {
  sqlite3_vfs* const vfs = sqlite3_vfs_find("unix");
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr)
    return false;
  const bool mapped = Replace<MapCall>(vfs, "mmap", MapAllocated, &g_sqliteMap);
  const bool written = Replace<WriteAtCall>(vfs, "pwrite64", WriteAtWholePages, &g_sqliteWriteAt);
  const bool truncated = Replace<TruncateCall>(vfs, "ftruncate", TruncateWithoutCopyOnWrite, &g_sqliteTruncate);
  return mapped && written && truncated;
}

int MakeRoomInLogIndex(sqlite3* db, std::uint32_t framesToCome) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
    return SQLITE_OK;
  }
  // The transaction's snapshot was read from block 0: it is mapped, and
  // under the write lock no other writer changes the header.
  volatile void* block = nullptr;
  int result = file->pMethods->xShmMap(file, 0, kBlockBytes, 0, &block);
  if (result != SQLITE_OK || block == nullptr) return result == SQLITE_READONLY ? SQLITE_OK : result;
  const std::uint32_t lastFrame = static_cast<volatile std::uint32_t*>(block)[kLastFrameWord];
  // Mapping a block maps (and grows the file to) every block before it.
  result = file->pMethods->xShmMap(file, BlockOfFrame(std::uint64_t{lastFrame} + framesToCome), kBlockBytes, 1, &block);
  return result == SQLITE_READONLY ? SQLITE_OK : result;
}

std::uint64_t LogBytesToPlayBack(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
    return 0;
  }
  // The index is mapped only where the connection has its log open (its
  // journal is then the log): SQLite would open an index for one that has
  // not, and never close it. A connection just switched to the log opens
  // it with its next read; until then its log holds nothing of its own.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || log == nullptr ||
      log->pMethods == nullptr) {
    return 0;
  }
  volatile void* block = nullptr;
  if (file->pMethods->xShmMap(file, 0, kBlockBytes, 0, &block) != SQLITE_OK || block == nullptr) return 0;
  // Read without a lock: a writer or a checkpoint may change them meanwhile,
  // and the count is as of a moment around this one.
  const std::uint32_t last = static_cast<volatile std::uint32_t*>(block)[kLastFrameWord];
  const std::uint32_t playedBack = static_cast<volatile std::uint32_t*>(block)[kPlayedBackWord];
  const std::uint16_t pageWord = static_cast<volatile std::uint16_t*>(block)[kPageSizeHalfWord];
  // 65,536 is told as 1.
  const std::uint64_t pageSize = pageWord == 1 ? 65536 : pageWord;
  if (last <= playedBack) return 0;
  // A log that a compaction wrote holds every page once: counted as frames,
  // not sorted, where it is that long.
  constexpr std::uint32_t kMostFramesSorted = 1u << 20;
  if (last - playedBack > kMostFramesSorted) return pageSize * (last - playedBack);
  std::vector<std::uint32_t> pages;
  pages.reserve(last - playedBack);
  std::uint64_t unseen = 0;
  for (std::uint32_t frame = playedBack + 1; frame <= last;) {
    const int number = BlockOfFrame(frame);
    const std::uint32_t first = number == 0 ? 1 : kFramesInFirstBlock + (number - 1) * kFramesPerLogIndexBlock + 1;
    const std::uint32_t end = std::min<std::uint32_t>(last, first - 1 + (number == 0 ? kFramesInFirstBlock
                                                                                      : kFramesPerLogIndexBlock));
    volatile void* mapped = nullptr;
    if (file->pMethods->xShmMap(file, number, kBlockBytes, 0, &mapped) != SQLITE_OK || mapped == nullptr) {
      unseen += end - frame + 1;
    } else {
      const auto* words = static_cast<volatile std::uint32_t*>(mapped) + (number == 0 ? kFirstBlockPagesWord : 0);
      for (std::uint32_t f = frame; f <= end; ++f) pages.push_back(static_cast<std::uint32_t>(words[f - first]));
    }
    frame = end + 1;
  }
  std::sort(pages.begin(), pages.end());
  return pageSize * (unseen + static_cast<std::uint64_t>(std::unique(pages.begin(), pages.end()) - pages.begin()));
}

LogIndexFile LogIndexFileOf(sqlite3* db) {
  const char* const database = sqlite3_db_filename(db, "main");
  return database == nullptr ? LogIndexFile() : LogIndexFileAt(database);
}

LogIndexFile LogIndexFileAt(const std::string& databasePath) {
  LogIndexFile index;
  struct stat info{};
  if (!g_anyCopiedOnWrite || databasePath.empty() || ::stat((databasePath + "-shm").c_str(), &info) != 0) {
    return index;
  }
  index.bytes = static_cast<std::uint64_t>(info.st_size);
  std::lock_guard<std::mutex> guard(g_mappedLock);
  for (const MappedIndex& mapped : g_mapped) {
    if (mapped.device == info.st_dev && mapped.inode == info.st_ino) index.copiedOnWrite = mapped.copiedOnWrite;
  }
  return index;
}

void CountPagesHandedToLog(sqlite3* db) {
  int written = 0;
  int highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 1);
}

std::uint32_t FramesUpToCommit(sqlite3* db, int pageSize) {
  int handed = 0;
  int used = 0;
  int highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &handed, &highest, 0);
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  // Each page in the cache takes its page size and a header: the bytes the
  // cache uses, in page sizes, are at least as many as its pages.
  return static_cast<std::uint32_t>(handed) + static_cast<std::uint32_t>(used / std::max(pageSize, 512)) + 1;
}
