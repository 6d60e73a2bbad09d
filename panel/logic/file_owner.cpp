#include "panel/logic/file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

void OwnLikeFolder(const std::string& file, const std::string& folder) {
  if (geteuid() != 0) return;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return;
  if (chown(file.c_str(), st.st_uid, st.st_gid) != 0) {
    // The file stays root's; the service then reports that it cannot open it.
  }
}
