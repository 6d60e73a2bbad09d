#include "service/db/stale_side_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/clock.h"
#include "common/database_side_files.h"
#include "common/errors.h"
#include "common/log_support.h"

namespace {

// "2026-12-16_08-00-00": the time of the log lines, as a file name takes it.
std::string NameStamp() {
  std::string stamp = DateTimeToLogText(AppNow());
  for (char& c : stamp) {
    if (c == ' ') c = '_';
    if (c == ':') c = '-';
  }
  return stamp;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::vector<std::string> SetAsideStaleSideFiles(const std::string& databasePath) {
  std::vector<std::string> setAside;
  const std::string stamp = NameStamp();
  for (const std::string& side : DatabaseSideFiles(databasePath)) {
    struct stat info;
    if (::lstat(side.c_str(), &info) != 0) continue;
    // link() never replaces a file: one set aside earlier in the same
    // second keeps its name, and this one gets the next.
    std::string aside = side + kSetAsideMark + stamp;
    int error = 0;
    for (int n = 2; ::link(side.c_str(), aside.c_str()) != 0; ++n) {
      error = errno;
      if (error != EEXIST || n > 99) break;
      aside = side + kSetAsideMark + stamp + "-" + std::to_string(n);
      error = 0;
    }
    if (error == 0 && ::unlink(side.c_str()) != 0) {
      error = errno;
      ::unlink(aside.c_str());
    }
    if (error != 0) {
      throw Exception(side + " beside it, left by a database that is gone, cannot be set aside (" +
                      std::strerror(error) + ")");
    }
    setAside.push_back(FileName(side) + " as " + FileName(aside));
  }
  return setAside;
}
