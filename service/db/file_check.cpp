#include "service/db/file_check.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/check_folders.h"
#include "common/errors.h"
#include "service/db/exceptions.h"
#include "service/db/file_uri.h"
#include "service/db/room_for_copy.h"
#include "platform/sqlite/sqlite_library.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Whether the file's header says it is in write-ahead-log mode: its read
// version (byte 19) is 2. A file too short for a header, or one that cannot
// be read, is no such file.
bool HeaderSaysWriteAheadLog(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[20];
  const bool says = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && header[19] == 2;
  ::close(fd);
  return says;
}

// Whether the check reads the file as immutable, without locks. A file that
// another program may be writing is read under SQLite's locks: writes that
// change pages under a reading make it find damage that is not there. A
// read-only connection to a file in rollback-journal mode takes a shared
// lock and makes nothing beside it; one to a file in write-ahead-log mode
// makes the -wal and -shm files it reads through, and leaves them behind.
// So a file in that mode with neither a -wal nor a -journal beside it (the
// file alone is the whole database) is read as immutable, which makes
// nothing. A program that writes it makes its -wal first, yet may open it,
// write it and copy its log into it while that reading runs: what such a
// reading refuses is read again under locks (ReadFile). Otherwise the side
// files are part of what there is to read, and what the reading adds beside
// them is dealt with after it (SideFilesLeftAsFound).
bool ReadAsImmutable(const std::string& path) {
  return !Exists(path + "-wal") && !Exists(path + "-journal") && HeaderSaysWriteAheadLog(path);
}

// The side files that were not there when the check began are removed when
// it ends, so that a file the check refuses keeps exactly the side files it
// came with. Reading a file in write-ahead-log mode that came with a -wal but
// no -shm, or with an empty -journal, makes a -shm (and an empty -wal); a
// read-only reading puts nothing into them that the files it read lack. A
// -wal that was not there may be another program's, which opened the file
// meanwhile, so it and its -shm are left to SQLite to remove. No reading of
// the check makes a -journal: one that appears is another program's.
class SideFilesLeftAsFound {
 public:
  explicit SideFilesLeftAsFound(const std::string& path)
      : path_(path), hadLog_(Exists(path + "-wal")), hadIndex_(Exists(path + "-shm")) {}
  ~SideFilesLeftAsFound() {
    if (!hadLog_) {
      if (Exists(path_ + "-wal") || (!hadIndex_ && Exists(path_ + "-shm"))) RemoveLogIfLastUser(path_);
    } else if (!hadIndex_) {
      ::unlink((path_ + "-shm").c_str());
    }
  }
  SideFilesLeftAsFound(const SideFilesLeftAsFound&) = delete;
  SideFilesLeftAsFound& operator=(const SideFilesLeftAsFound&) = delete;

 private:
  // SQLite's own close of a read-write connection removes the -wal and the
  // -shm only where it is their last user, under its locks, after copying
  // what that log holds into the file; a read-only one never removes them.
  // Where the log is the check's own, and empty, the file stays as it was.
  static void RemoveLogIfLastUser(const std::string& path) {
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a file gone meanwhile stays gone.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      // The log is opened with the first read.
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }

  std::string path_;
  bool hadLog_;
  bool hadIndex_;
};

constexpr const char* kCopiedSuffixes[] = {"", "-journal", "-wal"};

// A private copy of the database and the side files beside it, in a folder
// of its own beside it (where the file's own size has room, which a
// temporary folder may not have); removed with the folder. A copy that
// cannot be made leaves no folder and says why not.
class PrivateCopy {
 public:
  explicit PrivateCopy(const std::string& path) {
    std::vector<std::string> files;
    for (const char* suffix : kCopiedSuffixes) files.push_back(path + suffix);
    failure_ = NoRoomForCopy(std::filesystem::path(path).parent_path().string(), SizeOfFiles(files), CopyForm::Files);
    if (!failure_.empty()) return;
    std::string folder = CheckFolderTemplate(path);
    if (::mkdtemp(folder.data()) == nullptr) {
      failure_ = std::string("a folder for it cannot be made: ") + std::strerror(errno);
      return;
    }
    folder_ = folder;
    path_ = (folder_ / std::filesystem::path(path).filename()).string();
    for (const char* suffix : kCopiedSuffixes) {
      std::error_code ec;
      if (*suffix != '\0' && !Exists(path + suffix)) continue;
      if (!std::filesystem::copy_file(path + suffix, path_ + suffix, ec)) {
        failure_ = "copying failed: " + ec.message();
        Remove();
        return;
      }
    }
  }
  ~PrivateCopy() { Remove(); }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  // "" when the copy is there.
  const std::string& Failure() const { return failure_; }
  const std::string& Path() const { return path_; }

 private:
  void Remove() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }
  std::filesystem::path folder_;
  std::string path_;
  std::string failure_;
};

struct Reading {
  std::string finding;  // "" when the reading ran, else why not
  bool missing = false;
  bool hotJournal = false;
  bool noRoom = false;  // the finding is SQLite's for a file it could not write for want of room
  // SQLite could not open a file: the database, or one it makes beside it
  // (where no new file fits, as on a full xfs), never a sign of damage.
  bool cantOpen = false;
  // Another program held a lock the reading needs past the busy timeout:
  // the reading says nothing about the file.
  bool busy = false;
};

Reading ReadThrough(const std::string& name, int flags, const std::function<std::string(sqlite3*)>& read) {
  Reading reading;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    reading.missing = sqlite3_errcode(db) == SQLITE_CANTOPEN && sqlite3_system_errno(db) == ENOENT;
    reading.finding = sqlite3_errmsg(db);
    reading.noRoom = ForWantOfRoom(sqlite3_extended_errcode(db), sqlite3_system_errno(db));
    reading.cantOpen = (sqlite3_errcode(db) & 0xff) == SQLITE_CANTOPEN;
    sqlite3_close(db);
    return reading;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 10000);
  // One read transaction for all the reading does: under locks, each
  // statement of its own would wait for the shared lock anew, between them
  // a writer could change the file, and the wait of one could run out.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  reading.finding = read(db);
  reading.hotJournal = sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK;
  reading.noRoom = !reading.finding.empty() && ForWantOfRoom(sqlite3_extended_errcode(db), sqlite3_system_errno(db));
  reading.cantOpen = !reading.finding.empty() && (sqlite3_errcode(db) & 0xff) == SQLITE_CANTOPEN;
  reading.busy = !reading.finding.empty() && ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY ||
                                              (sqlite3_errcode(db) & 0xff) == SQLITE_LOCKED);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return reading;
}

// SQLite's own recovery of a cut-off write, on the file itself: the first
// read of a read-write connection plays the journal back into the file and
// removes it. "" when done, else why not.
std::string PlayBackInPlace(const std::string& path) {
  // No SQLITE_OPEN_CREATE: the file is there, or nothing is made.
  return ReadThrough(path, SQLITE_OPEN_READWRITE, [](sqlite3* db) {
           const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
           return rc == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db));
         })
      .finding;
}

// Damage in the schema's own pages stops the quick check before it starts.
std::string QuickCheckFinding(sqlite3* db) {
  std::string finding;
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK) {
    finding = sqlite3_errmsg(db);
  } else if (sqlite3_step(check) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(check, 0);
    finding = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    if (finding == "ok") finding.clear();
  } else {
    finding = sqlite3_errmsg(db);
  }
  sqlite3_finalize(check);
  return finding;
}

// The damage, or else the tables of every version that the file lacks.
// A list of tables that a writer's lock cut short is no list.
std::string ReadFindings(sqlite3* db, DatabaseFindings& findings) {
  findings.missingTables.clear();
  if (std::string damage = QuickCheckFinding(db); !damage.empty()) return damage;
  std::vector<std::string> missing = TablesOfEveryVersion();
  sqlite3_stmt* tables = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT lower(name) FROM sqlite_schema WHERE type='table'", -1, &tables, nullptr) !=
      SQLITE_OK) {
    return sqlite3_errmsg(db);
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(tables)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(tables, 0);
    if (name != nullptr) std::erase(missing, std::string(reinterpret_cast<const char*>(name)));
  }
  sqlite3_finalize(tables);
  if (step != SQLITE_DONE) return sqlite3_errmsg(db);
  findings.missingTables = std::move(missing);
  return std::string();
}

// The check's reading of the file itself: under SQLite's locks, or as
// immutable (ReadAsImmutable), where a finding that refuses the file is
// then read again under locks and only that reading counts. The second
// reading is a read-write connection's: it only reads, so the file stays as
// it was, and its close removes the -wal and -shm it made only where it is
// their last user, never those that another program opened meanwhile.
Reading ReadFile(const std::string& path, DatabaseFindings& findings,
                 const std::function<std::string(sqlite3*)>& read) {
  if (!ReadAsImmutable(path)) return ReadThrough(FileUri(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, read);
  Reading reading = ReadThrough(FileUri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, read);
  if (reading.finding.empty() && findings.missingTables.empty()) return reading;
  // No SQLITE_OPEN_CREATE: a missing file stays missing.
  return ReadThrough(path, SQLITE_OPEN_READWRITE, read);
}

}  // namespace

// The tables of schema.sql that every version the upgrade starts from has.
const std::vector<std::string>& TablesOfEveryVersion() {
  static const std::vector<std::string> tables = {
      "configs",       "accessors",    "users",     "groups",     "groupmembers", "sysaccess",      "projects",
      "projectaccess", "projectnotes", "logfields", "categories", "spendings",    "spendingsheets", "useruse",
  };
  return tables;
}

// The file is only read. A missing file is no finding: the service makes it
// from the template.
//
// A journal left by a write that was cut off (a hot journal) must be played
// back before the file can be read at all. That playback is SQLite's own
// recovery, which rewrites the file and removes the journal; a check that
// may refuse the file must leave both as they are, so the playback runs on a
// private copy and the copy is read. A file the check lets through gets the
// same playback from the service's first open. Where no copy can be made
// (no room for it beside the file), a sound file is not refused for that:
// the playback runs on the file itself, as that first open would run it,
// and the file is read after it.
DatabaseFindings CheckDatabaseFile(const std::string& path) {
  StartSqliteLibrary();
  // Those of a check that was cut off: each holds a copy as large as the file.
  RemoveCheckFolders(path);
  DatabaseFindings findings;
  // Without room for its index the reading would fail with an I/O error,
  // which is no damage: the file is left unread, and the finding says how
  // much room is missing, with what the opening after the check takes, so
  // that freeing it is enough to start.
  if (Exists(path)) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!NoRoomFor("the index of its log", folder, RoomForLogIndex(path), false).empty()) {
      findings.noRoom =
          NoRoomFor("opening it (the index of its log and a first write)", folder, LeastToOpen(path, 0), false);
      return findings;
    }
  }
  const auto read = [&findings](sqlite3* db) { return ReadFindings(db, findings); };
  const SideFilesLeftAsFound sideFiles(path);
  // No SQLITE_OPEN_CREATE: a missing file stays missing.
  Reading reading = ReadFile(path, findings, read);
  // SQLite's errno after a failed open may be another call's: the file
  // itself tells whether it is missing.
  if (reading.missing && !Exists(path)) return DatabaseFindings();
  if (reading.hotJournal) {
    const PrivateCopy copy(path);
    if (copy.Failure().empty()) {
      reading = ReadThrough(copy.Path(), SQLITE_OPEN_READWRITE, read);
    } else {
      if (const std::string failure = PlayBackInPlace(path); !failure.empty()) {
        throw Exception("Cannot check the database " + path + ": the journal of a cut-off write beside it can be "
                        "played back neither on a copy (" + copy.Failure() + ") nor on the file itself (" + failure +
                        ") (the file is left as it is)");
      }
      findings.playedBackInPlace = "no copy could be made to play it back on: " + copy.Failure();
      reading = ReadFile(path, findings, read);
    }
  }
  if (reading.noRoom || (reading.cantOpen && Exists(path))) {
    findings.noRoom = std::string(reading.noRoom ? "reading it found no room beside it: "
                                                 : "reading it could not make the files beside it: ") +
                      FreeRoomText(std::filesystem::path(path).parent_path().string()) + " (" + reading.finding + ")";
    findings.missingTables.clear();
    return findings;
  }
  // A lock held past the wait leaves the file unjudged: the opening after
  // the check waits for it again and says so where it cannot.
  if (reading.busy) {
    findings.missingTables.clear();
    return findings;
  }
  findings.damage = reading.finding;
  // A file that cannot be read is the damage check's finding alone.
  if (!findings.damage.empty()) findings.missingTables.clear();
  return findings;
}
