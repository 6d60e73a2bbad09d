/*
 * Builds the name pattern of check folders, finds the folders that match it and deletes them. The
 * template and the search share the suffix and the length of the random part, so both must change
 * together or old folders are no longer found. Removal searches first, then deletes folder by
 * folder and goes on after a failure.
 */
#include "common/check_folders.h"

#include <cctype>
#include <filesystem>

namespace {

constexpr const char* kCheckSuffix = ".check-";
constexpr size_t kUniquePart = 6;  // the XXXXXX mkdtemp fills in

}  // namespace

std::string CheckFolderTemplate(const std::string& databasePath) {
  return databasePath + kCheckSuffix + std::string(kUniquePart, 'X');
}

std::vector<std::string> CheckFoldersBeside(const std::string& databasePath) {
  const std::filesystem::path database(databasePath);
  const std::string prefix = database.filename().string() + kCheckSuffix;
  std::vector<std::string> folders;
  std::error_code ec;
  // A parent folder that cannot be opened sets ec and gives no entries, so the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(database.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // For quillbook.db the prefix has 12 + 7 = 19 characters, so only names of 25 pass.
    if (name.size() != prefix.size() + kUniquePart || !name.starts_with(prefix)) continue;
    bool unique_part = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      unique_part = unique_part && std::isalnum(static_cast<unsigned char>(name[i]));
    }
    // A link is never followed: only a real folder of that name is ours.
    std::error_code kind;
    if (unique_part && entry.is_directory(kind) && !entry.is_symlink(kind)) folders.push_back(entry.path().string());
  }
  return folders;
}

CheckFolderRemoval RemoveCheckFolders(const std::string& databasePath) {
  CheckFolderRemoval removal;
  for (const std::string& folder : CheckFoldersBeside(databasePath)) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    // Part of the contents may already be gone when this fails; the folder still counts as kept.
    if (ec) {
      removal.kept.push_back(folder + " (" + ec.message() + ")");
    } else {
      removal.removed.push_back(folder);
    }
  }
  return removal;
}
