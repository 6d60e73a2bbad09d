#include "service/db/room_for_copy.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>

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

std::string NoRoomForCopy(const std::vector<std::string>& files) {
  if (files.empty()) return std::string();
  const std::filesystem::path folder = std::filesystem::path(files.front()).parent_path();
  struct statvfs room;
  if (::statvfs(folder.c_str(), &room) != 0) return std::string();
  const uintmax_t block = room.f_frsize > 0 ? room.f_frsize : 4096;
  uintmax_t needed = block;  // a folder or a log's header
  for (const std::string& file : files) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) needed += (info.st_size + block - 1) / block * block;
  }
  const uintmax_t free = static_cast<uintmax_t>(room.f_bavail) * block;
  if (needed <= free) return std::string();
  return "the copy needs " + SizeText(needed) + " and " + folder.string() + " has " + SizeText(free) + " free";
}
