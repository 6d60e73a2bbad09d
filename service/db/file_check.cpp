#include "service/db/file_check.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/check_folders.h"
#include "common/errors.h"
#include "service/db/connection.h"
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

// What the check's reading makes beside the file goes as SQLite removes it,
// under its locks, never by our own hand: another program may have opened
// the database meanwhile and use it. A reading under locks of a file in
// write-ahead-log mode that came without a log (with an empty -journal)
// makes a log and its index, which a read-write connection's close removes
// where it is their last user. One that came with a log but no index (a
// copy of both files, or a writer that had made its log and not yet its
// index) gets an index, which stays: SQLite removes an index only with its
// log, after playing the log into the file, and an idle index is rebuilt by
// the next opener. A read-only reading puts nothing into either that the
// files it read lack. No reading of the check makes a -journal: one that
// appears is another program's.
class SideFilesLeftAsFound {
 public:
  SideFilesLeftAsFound(const std::string& path, const std::atomic<bool>* stop)
      : path_(path), stop_(stop), hadLog_(Exists(path + "-wal")), hadIndex_(Exists(path + "-shm")) {}
  ~SideFilesLeftAsFound() {
    if (!hadLog_ && (Exists(path_ + "-wal") || (!hadIndex_ && Exists(path_ + "-shm")))) RemoveLogIfLastUser();
  }
  SideFilesLeftAsFound(const SideFilesLeftAsFound&) = delete;
  SideFilesLeftAsFound& operator=(const SideFilesLeftAsFound&) = delete;

 private:
  // SQLite's own close of a read-write connection removes the -wal and the
  // -shm only where it is their last user, under its locks, after copying
  // what that log holds into the file; a read-only one never removes them.
  // Where the log is the check's own, and empty, the file stays as it was.
  void RemoveLogIfLastUser() const {
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a file gone meanwhile stays gone.
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_handler(db, BusyHandlerUntilStop, const_cast<std::atomic<bool>*>(stop_));
      // The log is opened with the first read.
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }

  std::string path_;
  const std::atomic<bool>* stop_;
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

// What a reading found, or why it could not read.
struct Finding {
  std::string words;  // "" when the reading ran and found nothing
  // SQLite's extended code of the failure; SQLITE_CORRUPT for what the quick
  // check found in a file it could read.
  int code = SQLITE_OK;
};

Finding FailureOf(sqlite3* db) { return {sqlite3_errmsg(db), sqlite3_extended_errcode(db)}; }

using ReadStep = std::function<Finding(sqlite3*)>;

struct Reading {
  std::string finding;  // "" when the reading ran, else what it found or why not
  int code = SQLITE_OK;
  int systemErrno = 0;
  bool missing = false;
  int Primary() const { return code & 0xff; }
  bool HotJournal() const { return code == SQLITE_READONLY_ROLLBACK; }
  // The finding is SQLite's for a file it could not write for want of room.
  bool NoRoom() const { return !finding.empty() && ForWantOfRoom(code, systemErrno); }
  // SQLite could not open a file: the database, or one it makes beside it
  // (where no new file fits, as on a full xfs), never a sign of damage.
  bool CantOpen() const { return !finding.empty() && Primary() == SQLITE_CANTOPEN; }
  // Another program held a lock the reading needs past its wait, or the
  // stop gave the wait or the reading up: the reading says nothing about
  // the file.
  bool Unfinished() const {
    return !finding.empty() && (Primary() == SQLITE_BUSY || Primary() == SQLITE_LOCKED || Primary() == SQLITE_INTERRUPT);
  }
  // Only what is read of the file's content is damage. A read that failed
  // (an I/O error, memory, another program's change of the log's index
  // under it) says nothing about what the file holds.
  bool Damage() const { return !finding.empty() && (Primary() == SQLITE_CORRUPT || Primary() == SQLITE_NOTADB); }
};

// Every few thousand steps: a long reading of a large file ends soon after
// the stop.
constexpr int kStepsBetweenStopChecks = 4096;
int GiveUpAtStop(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; }

Reading ReadThrough(const std::string& name, int flags, const ReadStep& read, const std::atomic<bool>* stop) {
  Reading reading;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    reading.missing = sqlite3_errcode(db) == SQLITE_CANTOPEN && sqlite3_system_errno(db) == ENOENT;
    reading.finding = sqlite3_errmsg(db);
    reading.code = sqlite3_extended_errcode(db);
    reading.systemErrno = sqlite3_system_errno(db);
    sqlite3_close(db);
    return reading;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, BusyHandlerUntilStop, const_cast<std::atomic<bool>*>(stop));
  if (stop != nullptr) sqlite3_progress_handler(db, kStepsBetweenStopChecks, GiveUpAtStop, const_cast<std::atomic<bool>*>(stop));
  // One read transaction for all the reading does: under locks, each
  // statement of its own would wait for the shared lock anew, between them
  // a writer could change the file, and the wait of one could run out.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  const Finding finding = read(db);
  reading.finding = finding.words;
  reading.code = finding.code;
  reading.systemErrno = sqlite3_system_errno(db);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return reading;
}

// SQLite's own recovery of a cut-off write, on the file itself: the first
// read of a read-write connection plays the journal back into the file and
// removes it. "" when done, else why not.
std::string PlayBackInPlace(const std::string& path, const std::atomic<bool>* stop) {
  // No SQLITE_OPEN_CREATE: the file is there, or nothing is made.
  return ReadThrough(path, SQLITE_OPEN_READWRITE, [](sqlite3* db) {
           return sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) == SQLITE_OK
                      ? Finding()
                      : FailureOf(db);
         }, stop)
      .finding;
}

// Damage in the schema's own pages stops the quick check before it starts.
Finding QuickCheckFinding(sqlite3* db) {
  Finding finding;
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK) {
    finding = FailureOf(db);
  } else if (sqlite3_step(check) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(check, 0);
    finding = {text != nullptr ? reinterpret_cast<const char*>(text) : "", SQLITE_CORRUPT};
    if (finding.words == "ok") finding = Finding();
  } else {
    finding = FailureOf(db);
  }
  sqlite3_finalize(check);
  return finding;
}

// The damage, or else the tables of every version that the file lacks.
// A list of tables that a writer's lock cut short is no list.
Finding ReadFindings(sqlite3* db, DatabaseFindings& findings) {
  findings.missingTables.clear();
  if (Finding damage = QuickCheckFinding(db); !damage.words.empty()) return damage;
  std::vector<std::string> missing = TablesOfEveryVersion();
  sqlite3_stmt* tables = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT lower(name) FROM sqlite_schema WHERE type='table'", -1, &tables, nullptr) !=
      SQLITE_OK) {
    return FailureOf(db);
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(tables)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(tables, 0);
    if (name != nullptr) std::erase(missing, std::string(reinterpret_cast<const char*>(name)));
  }
  Finding failure = step == SQLITE_DONE ? Finding() : FailureOf(db);
  sqlite3_finalize(tables);
  if (!failure.words.empty()) return failure;
  findings.missingTables = std::move(missing);
  return Finding();
}

// The check's reading of the file itself: under SQLite's locks, or as
// immutable (ReadAsImmutable), where a finding that refuses the file is
// then read again under locks and only that reading counts. The second
// reading is a read-write connection's: it only reads, so the file stays as
// it was, and its close removes the -wal and -shm it made only where it is
// their last user, never those that another program opened meanwhile.
Reading ReadFile(const std::string& path, DatabaseFindings& findings, const ReadStep& read,
                 const std::atomic<bool>* stop) {
  if (!ReadAsImmutable(path)) {
    return ReadThrough(FileUri(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, read, stop);
  }
  Reading reading =
      ReadThrough(FileUri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, read, stop);
  if (reading.finding.empty() && findings.missingTables.empty()) return reading;
  // No SQLITE_OPEN_CREATE: a missing file stays missing.
  return ReadThrough(path, SQLITE_OPEN_READWRITE, read, stop);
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
DatabaseFindings CheckDatabaseFile(const std::string& path, const std::atomic<bool>* stop) {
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
  const SideFilesLeftAsFound sideFiles(path, stop);
  // No SQLITE_OPEN_CREATE: a missing file stays missing.
  Reading reading = ReadFile(path, findings, read, stop);
  // SQLite's errno after a failed open may be another call's: the file
  // itself tells whether it is missing.
  if (reading.missing && !Exists(path)) return DatabaseFindings();
  if (reading.HotJournal()) {
    const PrivateCopy copy(path);
    if (copy.Failure().empty()) {
      reading = ReadThrough(copy.Path(), SQLITE_OPEN_READWRITE, read, stop);
    } else {
      if (const std::string failure = PlayBackInPlace(path, stop); !failure.empty()) {
        throw Exception("Cannot check the database " + path + ": the journal of a cut-off write beside it can be "
                        "played back neither on a copy (" + copy.Failure() + ") nor on the file itself (" + failure +
                        ") (the file is left as it is)");
      }
      findings.playedBackInPlace = "no copy could be made to play it back on: " + copy.Failure();
      reading = ReadFile(path, findings, read, stop);
    }
  }
  if (reading.NoRoom() || (reading.CantOpen() && Exists(path))) {
    findings.noRoom = std::string(reading.NoRoom() ? "reading it found no room beside it: "
                                                   : "reading it could not make the files beside it: ") +
                      FreeRoomText(std::filesystem::path(path).parent_path().string()) + " (" + reading.finding + ")";
    findings.missingTables.clear();
    return findings;
  }
  // A lock held past the wait leaves the file unjudged: the opening after
  // the check waits for it again and says so where it cannot. So does a
  // stop, which the start tells.
  if (reading.Unfinished()) {
    findings.missingTables.clear();
    return findings;
  }
  if (!reading.finding.empty()) {
    findings.missingTables.clear();
    if (reading.Damage()) {
      findings.damage = reading.finding;
    } else {
      findings.unread = reading.finding + (reading.systemErrno != 0 && reading.Primary() == SQLITE_IOERR
                                               ? " (" + std::string(std::strerror(reading.systemErrno)) + ")"
                                               : std::string());
    }
  }
  return findings;
}
