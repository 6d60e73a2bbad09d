#include "platform/sqlite/log_index.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

namespace {

using MapCall = void* (*)(void*, size_t, int, int, int, off_t);
MapCall g_sqliteMap = nullptr;

// The unix VFS maps nothing else shared and writable: the database file's
// own mapping (mmap_size) is read-only.
void* MapAllocated(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if ((protection & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0 && fd >= 0) {
    int result = 0;
    do {
      result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    // Not glibc's posix_fallocate: where the file system cannot allocate
    // ahead it writes a byte into each block, racing with the processes
    // that use the index meanwhile.
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return MAP_FAILED;
  }
  return g_sqliteMap(address, length, protection, flags, fd, offset);
}

// The index's layout as SQLite documents it (the WAL-index format): regions
// of 32 KB, each indexing 4,096 frames, the first 34 fewer for the header
// at its start; there the number of the last valid frame of the log
// (mxFrame) is the 32-bit word at byte 16, in the machine's order.
constexpr int kRegionBytes = 32768;
constexpr uint32_t kFramesPerRegion = 4096;
constexpr uint32_t kFramesInFirstRegion = 4062;
constexpr int kLastFrameWord = 4;

int RegionOfFrame(uint32_t frame) {
  return static_cast<int>((frame + kFramesPerRegion - kFramesInFirstRegion - 1) / kFramesPerRegion);
}

}  // namespace

bool AllocateLogIndexBeforeMapping() {
  sqlite3_vfs* const vfs = sqlite3_vfs_find("unix");
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr)
    return false;
  const sqlite3_syscall_ptr own = vfs->xGetSystemCall(vfs, "mmap");
  const auto allocated = reinterpret_cast<sqlite3_syscall_ptr>(MapAllocated);
  if (own == allocated) return true;
  if (own == nullptr) return false;
  g_sqliteMap = reinterpret_cast<MapCall>(own);
  return vfs->xSetSystemCall(vfs, "mmap", allocated) == SQLITE_OK;
}

int MakeRoomInLogIndex(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
    return SQLITE_OK;
  }
  // The transaction's snapshot was read from region 0: it is mapped, and
  // under the write lock no other writer changes the header.
  volatile void* region = nullptr;
  int result = file->pMethods->xShmMap(file, 0, kRegionBytes, 0, &region);
  if (result != SQLITE_OK || region == nullptr) return result == SQLITE_READONLY ? SQLITE_OK : result;
  const uint32_t lastFrame = static_cast<volatile uint32_t*>(region)[kLastFrameWord];
  // Mapping a region maps (and grows the file to) every region before it.
  result = file->pMethods->xShmMap(file, RegionOfFrame(lastFrame + kFramesPerRegion), kRegionBytes, 1, &region);
  return result == SQLITE_READONLY ? SQLITE_OK : result;
}
