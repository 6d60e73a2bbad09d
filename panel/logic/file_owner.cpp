/*
 * Reads the owner with stat, so a symbolic link gives the owner of its target.
 */
#include "panel/logic/file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

std::optional<FileOwner> FolderOwner(const std::string& folder) {
  if (geteuid() != 0) return std::nullopt;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return std::nullopt;
  return FileOwner{st.st_uid, st.st_gid};
}
