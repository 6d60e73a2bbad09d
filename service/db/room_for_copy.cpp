#include "service/db/room_for_copy.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/log_support.h"

namespace {

// What SQLite adds to the log for each page: a frame header; and once: the
// log's own header.
constexpr uintmax_t kLogFrameHeader = 24;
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

std::string NoRoomForCopy(const std::string& folder, uintmax_t bytes, CopyForm form, uintmax_t pageSize) {
  struct statvfs room;
  if (::statvfs(folder.c_str(), &room) != 0) return std::string();
  const uintmax_t block = room.f_frsize > 0 ? room.f_frsize : 4096;
  // The two logs up to the size at which they are trimmed, and the start
  // report and the pid file, each written beside the old one before it
  // takes its place.
  const uintmax_t kept = 2 * kLogFileLimit + 4 * block;
  uintmax_t needed = kept;
  if (form == CopyForm::Files) {
    // With the folder a copy may go into, a journal's header and an index.
    needed += InBlocks(bytes, block) + 2 * block + kIndexBlock;
  } else {
    const uintmax_t frames = pageSize > 0 ? (bytes + pageSize - 1) / pageSize : 0;
    needed += InBlocks(kLogHeader + frames * (pageSize + kLogFrameHeader), block) + IndexBytes(frames);
    const std::string temporary = SqliteTemporaryFolder();
    if (!temporary.empty() && OnTheSameFileSystem(folder, temporary)) needed += InBlocks(bytes, block);
  }
  const uintmax_t free = static_cast<uintmax_t>(room.f_bavail) * block;
  if (needed <= free) return std::string();
  // Both figures may round to the same text ("40.2 MB"): what is missing
  // tells them apart.
  return "the copy needs " + SizeText(needed) + ", " + SizeText(kept) + " of it kept for the logs, and " +
         std::filesystem::path(folder).lexically_normal().string() + " has " + SizeText(free) + " free (" +
         SizeText(needed - free) + " too little)";
}
