#include "service/db/file_check.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/errors.h"
#include "service/db/sqlite_library.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Only what the URI syntax reserves is escaped; the rest stays as it is.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return uri + "?" + query;
}

// How the check opens the file. Even a read-only connection to a file in
// write-ahead-log mode makes the -wal and -shm files it reads through, and
// leaves them behind. With neither a -wal nor a -journal beside it, the file
// alone is the whole database, so it is read as immutable, which makes
// nothing; otherwise those files are part of what there is to read, and
// what the reading adds beside them is removed after it (SideFilesLeftAsFound).
// An immutable reading takes no locks, but a program that writes makes its
// -wal or -journal first.
std::string CheckUri(const std::string& path) {
  const bool fileIsAll = !Exists(path + "-wal") && !Exists(path + "-journal");
  return FileUri(path, fileIsAll ? "mode=ro&immutable=1" : "mode=ro");
}

// The side files that were not there when the check began are removed when
// it ends, so that a file the check refuses keeps exactly the side files it
// came with. Reading a file in write-ahead-log mode that came with a -wal but
// no -shm, or with an empty -journal, makes a -shm (and an empty -wal); a
// read-only reading puts nothing into them that the files it read lack.
class SideFilesLeftAsFound {
 public:
  explicit SideFilesLeftAsFound(const std::string& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (!Exists(path + suffix)) absent_.push_back(path + suffix);
    }
  }
  ~SideFilesLeftAsFound() {
    for (const std::string& made : absent_) ::unlink(made.c_str());
  }
  SideFilesLeftAsFound(const SideFilesLeftAsFound&) = delete;
  SideFilesLeftAsFound& operator=(const SideFilesLeftAsFound&) = delete;

 private:
  std::vector<std::string> absent_;
};

// A private copy of the database and the side files beside it, in a folder
// of its own beside it (where the file's own size has room, which a
// temporary folder may not have); removed with the folder.
class PrivateCopy {
 public:
  explicit PrivateCopy(const std::string& path) {
    const std::filesystem::path original(path);
    std::string folder = path + ".check-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      Fail(path, std::strerror(errno));
      return;
    }
    folder_ = folder;
    path_ = (folder_ / original.filename()).string();
    for (const char* suffix : {"", "-journal", "-wal"}) {
      std::error_code ec;
      if (*suffix != '\0' && !Exists(path + suffix)) continue;
      if (!std::filesystem::copy_file(path + suffix, path_ + suffix, ec)) {
        Fail(path, ec.message());
        return;
      }
    }
  }
  ~PrivateCopy() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  const std::string& Path() const { return path_; }

 private:
  [[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    throw Exception("Cannot check the database " + path +
                    ": the journal of a cut-off write beside it is played back on a copy, and the copy cannot be "
                    "made: " + reason + " (the file is left as it is)");
  }
  std::filesystem::path folder_;
  std::string path_;
};

struct Reading {
  std::string finding;  // "" when the reading ran, else why not
  bool missing = false;
  bool hotJournal = false;
};

Reading ReadThrough(const std::string& name, int flags, const std::function<std::string(sqlite3*)>& read) {
  Reading reading;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    reading.missing = sqlite3_errcode(db) == SQLITE_CANTOPEN && sqlite3_system_errno(db) == ENOENT;
    reading.finding = sqlite3_errmsg(db);
    sqlite3_close(db);
    return reading;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 10000);
  reading.finding = read(db);
  reading.hotJournal = sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK;
  sqlite3_close(db);
  return reading;
}

// Runs the reading on the file opened read-only; "" when it ran, else why
// not. A missing file is no finding: the service makes it from the template.
//
// A journal left by a write that was cut off (a hot journal) must be played
// back before the file can be read at all. That playback is SQLite's own
// recovery, which rewrites the file and removes the journal; a check that
// may refuse the file must leave both as they are, so the playback runs on a
// private copy and the copy is read. A file the check lets through gets the
// same playback from the service's first open.
std::string ReadOnly(const std::string& path, const std::function<std::string(sqlite3*)>& read) {
  StartSqliteLibrary();
  const SideFilesLeftAsFound sideFiles(path);
  // No SQLITE_OPEN_CREATE: a missing file stays missing.
  const Reading reading = ReadThrough(CheckUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, read);
  if (reading.missing) return std::string();
  if (!reading.hotJournal) return reading.finding;
  const PrivateCopy copy(path);
  return ReadThrough(copy.Path(), SQLITE_OPEN_READWRITE, read).finding;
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

std::string DatabaseDamage(const std::string& path) {
  return ReadOnly(path, [](sqlite3* db) {
    std::string finding;
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK) {
      // Damage in the schema's own pages stops the check before it starts.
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
  });
}

std::vector<std::string> MissingTables(const std::string& path) {
  std::vector<std::string> missing = TablesOfEveryVersion();
  bool read = false;
  const std::string error = ReadOnly(path, [&missing, &read](sqlite3* db) {
    read = true;
    sqlite3_stmt* tables = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT lower(name) FROM sqlite_schema WHERE type='table'", -1, &tables, nullptr) !=
        SQLITE_OK) {
      return std::string(sqlite3_errmsg(db));
    }
    while (sqlite3_step(tables) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(tables, 0);
      if (name != nullptr) std::erase(missing, std::string(reinterpret_cast<const char*>(name)));
    }
    sqlite3_finalize(tables);
    return std::string();
  });
  // A missing file has no tables yet and needs none; a file that cannot be
  // read is the damage check's finding.
  if (!read || !error.empty()) missing.clear();
  return missing;
}
