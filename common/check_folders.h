#pragma once
// The folders in which the service's start check plays back the journal of a
// cut-off write on a private copy of the database: "<file>.check-XXXXXX"
// beside the file. A check that is cut off itself (the process killed) leaves
// its folder with a copy as large as the database; the next check and the
// erase of the database remove such folders.
#include <string>
#include <vector>

// The template for mkdtemp of a new check folder.
std::string CheckFolderTemplate(const std::string& databasePath);

// The check folders beside the database, found by their names.
std::vector<std::string> CheckFoldersBeside(const std::string& databasePath);

// Removes them with what they hold. removed: those removed; kept: those
// that could not be removed (a check run as another user may leave what this
// one cannot touch), each named with why: "/data/quillbook.db.check-Q7xZ2a
// (Permission denied)".
struct CheckFolderRemoval {
  std::vector<std::string> removed;
  std::vector<std::string> kept;
};
CheckFolderRemoval RemoveCheckFolders(const std::string& databasePath);
