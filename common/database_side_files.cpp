#include "common/database_side_files.h"

#include <algorithm>
#include <filesystem>

std::vector<std::string> DatabaseSideFiles(const std::string& databasePath) {
  return {databasePath + "-wal", databasePath + "-shm", databasePath + "-journal"};
}

std::vector<std::string> SetAsideSideFiles(const std::string& databasePath) {
  const std::filesystem::path database(databasePath);
  std::vector<std::string> prefixes;
  for (const std::string& side : DatabaseSideFiles(database.filename().string())) {
    prefixes.push_back(side + kSetAsideMark);
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(database.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // The time of the name, and nothing else, follows the mark.
    const auto setAside = [&name](const std::string& prefix) {
      return name.size() > prefix.size() && name.starts_with(prefix) &&
             name.find_first_not_of("0123456789-_", prefix.size()) == std::string::npos;
    };
    if (std::none_of(prefixes.begin(), prefixes.end(), setAside)) continue;
    // A link is never followed: only a file of that name is one set aside.
    std::error_code kind;
    if (entry.is_regular_file(kind) && !entry.is_symlink(kind)) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}
