#include "panel/logic/database_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/check_folders.h"
#include "panel/logic/file_owner.h"
#include "panel/logic/service_status.h"
#include "platform/sqlite/sqlite_library.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotWhileRunning =
    "This action can be performed only when the service is not running. Please stop the service first.";

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// An open file does not stop its deletion or replacement here: a running
// service would go on writing into a deleted or replaced file. So anything
// but a stopped (or never seen) service refuses, and so does any process
// that has the file open, named so that the administrator knows what to
// close. "" when the command may go ahead.
std::string Refusal(const std::string& databasePath, int serviceState) {
  if (serviceState != kStateUnknown && serviceState != kStateStopped) return kNotWhileRunning;
  const std::vector<DatabaseHolder> holders = DatabaseHolders(databasePath);
  return holders.empty() ? std::string() : HeldDatabaseRefusal(holders);
}

bool Refused(const std::string& databasePath, int serviceState, PanelPrompts& prompts) {
  const std::string refusal = Refusal(databasePath, serviceState);
  if (!refusal.empty()) prompts.Message(kAppTitle, refusal, MessageIcon::Information);
  return !refusal.empty();
}

// The name the kernel keeps for the process (its program's, cut to 15
// bytes); empty when the process is gone.
std::string ProcessName(const char* pid) {
  const int fd = open((std::string("/proc/") + pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char name[64];
  const ssize_t n = read(fd, name, sizeof(name));
  close(fd);
  if (n <= 0) return "";
  std::string text(name, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool RemoveIfPresent(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

std::string SystemReason(int error) { return std::string(": ") + std::strerror(error) + "."; }

// False with errno set when a read or write failed.
bool CopyToFd(const std::string& source, int target) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(target, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  const int error = errno;
  close(in);
  errno = error;
  return ok;
}

bool CopyToNewFile(const std::string& source, const std::string& target) {
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool copied = CopyToFd(source, fd);
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!copied) errno = error;
  return copied && closed;
}

// Whether SQLite, opening the backup, reads this file beside it. A log
// (-wal) it reads whenever there is one; a journal only when it is hot,
// which SQLite tells by its first byte: a journal that is empty
// (journal_mode=truncate) or whose header a finished write zeroed
// (journal_mode=persist) is ignored and left where it is, so it is no part
// of the backup. Sets failure when the file is there but cannot be read.
bool ReadBySqlite(const std::string& sideFile, bool journal, std::string& failure) {
  const int fd = open(sideFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) failure = "The backup's side file " + sideFile + " cannot be read" + SystemReason(errno);
    return false;
  }
  char first = 0;
  const ssize_t n = read(fd, &first, 1);
  if (n < 0) failure = "The backup's side file " + sideFile + " cannot be read" + SystemReason(errno);
  close(fd);
  return n >= 0 && (!journal || first != 0);
}

// A backup copied from a database in use may come with a log of committed
// changes that are not in the file yet, or with the journal that undoes a
// write cut off halfway; the file alone would lack those changes or hold
// half a write. Copied beside the temporary file under its name, they are
// played into it by SQLite, as opening the backup itself would, and SQLite
// removes them when done. The chosen files are only read: nothing is made beside
// them, so a backup on a medium that cannot be written restores as well.
// (The log's index, -shm, is rebuilt from the log.) "" when done, else why
// not, naming the side file that stopped it.
std::string PlayInBackupSideFiles(const std::string& source, const std::string& temp) {
  std::vector<std::string> played;
  for (const char* suffix : {"-wal", "-journal"}) {
    std::string failure;
    if (!ReadBySqlite(source + suffix, std::strcmp(suffix, "-journal") == 0, failure)) {
      if (failure.empty()) continue;
      return failure;
    }
    if (!CopyToNewFile(source + suffix, temp + suffix)) {
      return "The backup's side file " + source + suffix + " cannot be copied" + SystemReason(errno);
    }
    played.push_back(source + suffix);
  }
  if (played.empty()) return "";
  sqlite3* db = nullptr;
  std::string failure;
  StartSqliteLibrary();
  if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
    failure = sqlite3_errmsg(db);
  }
  // Closed as the last connection, SQLite copies the log into the file.
  if (sqlite3_close(db) != SQLITE_OK && failure.empty()) failure = "it could not be closed";
  // Only a file that holds every change on its own is a restored database.
  for (const std::string& side : DatabaseSideFiles(temp)) {
    if (failure.empty() && Exists(side)) failure = "SQLite left its " + side.substr(temp.size()) + " file behind";
  }
  if (failure.empty()) return "";
  const std::string named = played.size() == 1 ? "side file " + played[0]
                                                : "side files " + played[0] + " and " + played[1];
  return "What the backup's " + named + " holds could not be brought into it: " + failure + ".";
}

// The copy goes to a temporary file beside the database and replaces it by a
// rename only when complete, so a failed copy leaves the old database whole.
// "" when done, else why not.
std::string ReplaceDatabase(const std::string& source, const std::string& databasePath, const std::string& dataDir) {
  std::string temp = databasePath + ".restore.XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return "No new file can be made in " + dataDir + SystemReason(errno);
  const std::optional<FileOwner> owner = FolderOwner(dataDir);
  if (owner) (void)!fchown(fd, owner->uid, owner->gid);
  std::string failure;
  if (fchmod(fd, 0600) != 0 || !CopyToFd(source, fd) || fsync(fd) != 0) {
    failure = "The backup " + source + " cannot be copied into " + dataDir + SystemReason(errno);
  }
  if (close(fd) != 0 && failure.empty()) {
    failure = "The copy in " + dataDir + " cannot be written" + SystemReason(errno);
  }
  if (failure.empty()) failure = PlayInBackupSideFiles(source, temp);
  for (const std::string& side : DatabaseSideFiles(databasePath)) {
    if (failure.empty() && !RemoveIfPresent(side)) {
      failure = "The old " + side + " cannot be removed" + SystemReason(errno);
    }
  }
  if (failure.empty() && rename(temp.c_str(), databasePath.c_str()) != 0) {
    failure = databasePath + " cannot be replaced" + SystemReason(errno);
  }
  if (!failure.empty()) {
    unlink(temp.c_str());
    for (const std::string& side : DatabaseSideFiles(temp)) unlink(side.c_str());
  }
  return failure;
}

// What a database leaves beside it: its side files, which the next database
// made under its name would take in, those the service set aside before it
// made a new database (a stale log may hold as much as the data), and the
// copies that a start check cut off left behind, as large as the data. They
// go with the database, and without it where it is gone already.
bool LeftBeside(const std::string& database) {
  for (const std::string& side : DatabaseSideFiles(database)) {
    if (Exists(side)) return true;
  }
  return !SetAsideSideFiles(database).empty() || !CheckFoldersBeside(database).empty();
}

}  // namespace

std::vector<DatabaseHolder> DatabaseHolders(const std::string& databasePath) {
  std::vector<std::string> watched = DatabaseSideFiles(databasePath);
  watched.push_back(databasePath);
  for (std::string& path : watched) path = Canonical(path);
  std::vector<DatabaseHolder> holders;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return holders;
  const int self = static_cast<int>(getpid());
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    bool holds = false;
    while (dirent* fdEntry = readdir(fds)) {
      if (fdEntry->d_name[0] == '.') continue;
      char target[4096];
      const std::string link = fdDir + "/" + fdEntry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      const std::string opened(target, static_cast<size_t>(n));
      for (const std::string& path : watched) holds = holds || opened == path;
      if (holds) break;
    }
    closedir(fds);
    if (holds) holders.push_back({static_cast<int>(pid), ProcessName(entry->d_name)});
  }
  closedir(proc);
  return holders;
}

std::string HeldDatabaseRefusal(const std::vector<DatabaseHolder>& holders) {
  std::string names;
  for (size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) names += i + 1 == holders.size() ? " and " : ", ";
    const std::string id = "process id " + std::to_string(holders[i].pid);
    names += holders[i].program.empty() ? id : holders[i].program + " (" + id + ")";
  }
  // No service runs, so a sentence about stopping it would send the
  // administrator the wrong way: the holder is the whole reason.
  return "The database is held open by " + names +
         (holders.size() == 1 ? "; close that program first." : "; close these programs first.");
}

bool IsSqliteDatabaseFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char header[16];
  const ssize_t n = read(fd, header, sizeof(header));
  close(fd);
  return n == 16 && std::memcmp(header, "SQLite format 3\0", 16) == 0;
}

void EraseDatabaseCommand(const std::string& dataDir, int serviceState, PanelPrompts& prompts) {
  const std::string database = dataDir + kDatabaseFileName;
  const bool hasDatabase = Exists(database);
  if (!hasDatabase && !LeftBeside(database)) {
    prompts.Message(kAppTitle, "The database is already empty.", MessageIcon::Information);
    return;
  }
  if (Refused(database, serviceState, prompts)) return;
  if (!prompts.AskYesNo(kAppTitle,
                        "This will ERASE all data in the Plandoru database.\nAre you sure you want to continue?")) {
    return;
  }
  // The question may have stood open for a while.
  if (Refused(database, serviceState, prompts)) return;
  if (hasDatabase && !RemoveIfPresent(database)) {
    prompts.Message(kAppTitle, "Could not delete database.", MessageIcon::Error);
    return;
  }
  std::vector<std::string> removed;
  std::vector<std::string> kept;
  std::vector<std::string> files = DatabaseSideFiles(database);
  const std::vector<std::string> setAside = SetAsideSideFiles(database);
  files.insert(files.end(), setAside.begin(), setAside.end());
  for (const std::string& side : files) {
    if (unlink(side.c_str()) == 0) {
      removed.push_back(side);
    } else if (errno != ENOENT) {
      kept.push_back(side + " (" + std::strerror(errno) + ")");
    }
  }
  CheckFolderRemoval folders = RemoveCheckFolders(database);
  removed.insert(removed.end(), folders.removed.begin(), folders.removed.end());
  kept.insert(kept.end(), folders.kept.begin(), folders.kept.end());
  std::string text = hasDatabase ? "The database has been deleted." : "The database is already empty.";
  if (!removed.empty()) text += "\n\nRemoved beside it:";
  for (const std::string& what : removed) text += "\n" + what;
  // The database is gone all the same: what stays is named, so that it can
  // be removed by whoever may.
  if (!kept.empty()) text += "\n\nCould not be removed:";
  for (const std::string& what : kept) text += "\n" + what;
  prompts.Message(kAppTitle, text, kept.empty() ? MessageIcon::Information : MessageIcon::Warning);
}

void RestoreDatabaseCommand(const std::string& dataDir, int serviceState, PanelPrompts& prompts) {
  const std::string database = dataDir + kDatabaseFileName;
  if (Refused(database, serviceState, prompts)) return;
  if (!prompts.AskYesNo(kAppTitle,
                        "This will ERASE all existing data in the current database, and replace it by the "
                        "restored database.\nAre you sure you want to continue?")) {
    return;
  }
  const std::string source = prompts.ChooseBackupFile();
  if (source.empty()) return;
  if (!IsSqliteDatabaseFile(source)) {
    prompts.Message(kAppTitle, "The chosen file is not a database. Nothing has been changed.", MessageIcon::Error);
    return;
  }
  if (Refused(database, serviceState, prompts)) return;
  // SQLite looks for the side files beside the file that a link leads to.
  const std::string failure = ReplaceDatabase(Canonical(source), database, dataDir);
  if (failure.empty()) {
    prompts.Message(kAppTitle, "The backup has been restored.", MessageIcon::Information);
  } else {
    prompts.Message(kAppTitle, "Failed to replace the database.\n" + failure, MessageIcon::Error);
  }
}
