#include "service/runtime/start_opening.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/errors.h"
#include "service/db/exceptions.h"
#include "service/db/pool.h"
#include "service/db/room_for_copy.h"

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// The folder as the messages name it: "/data", not "/data/".
std::string FolderName(const std::string& folder) {
  std::filesystem::path plain = std::filesystem::path(folder).lexically_normal();
  if (!plain.has_filename() && plain.has_parent_path()) plain = plain.parent_path();
  return plain.string();
}

// The files as the failed opening left them: closing it plays a log into
// the database and removes it, where it can.
std::string WhatWasDone(const std::string& databasePath, bool existed, bool hadLog) {
  if (!existed) return Exists(databasePath) ? "the new database is left there" : "no database was made";
  if (hadLog && !Exists(databasePath + "-wal")) {
    return "the log beside it was played into it and removed; it is otherwise left as it was";
  }
  return "the database is left as it is";
}

}  // namespace

QuillbookDbConnection* OpenDatabaseAtStart(QuillbookDbPool& pool, const std::string& databasePath,
                                           const std::string& templatePath) {
  const std::string folder = std::filesystem::path(databasePath).parent_path().string();
  const bool existed = Exists(databasePath);
  const bool hadLog = Exists(databasePath + "-wal");
  const uintmax_t templateBytes = existed ? 0 : SizeOf(templatePath);
  for (int attempt = 1;; ++attempt) {
    const uintmax_t freeBefore = FreeBytes(folder);
    // Told before the opening makes any of it (the index of a left log).
    const uintmax_t leastToOpen = LeastToOpen(databasePath, templateBytes);
    int systemErrno = 0;
    try {
      return pool.Acquire();
    } catch (const EOpenFailed& e) {
      // A file beside it that SQLite could not make, as on a nearly full
      // xfs that has no room for a new file: the errno is that of its last
      // try (to open the file read-only), not why.
      if ((e.failure.code & 0xff) == SQLITE_CANTOPEN && existed) {
        throw Exception("Cannot open the database " + databasePath + ": opening it could not make the files beside "
                        "it: " + FreeRoomText(folder) + " (" + e.failure.words + "); free some room there and start the "
                        "service again (" + WhatWasDone(databasePath, existed, hadLog) + ")");
      }
      if (!ForWantOfRoom(e.code, e.systemErrno)) {
        // SQLite's words, and the system's where they say more (an I/O
        // error of a file system that refuses to allocate).
        const std::string refusal =
            "Cannot open the database " + databasePath + (e.failure.words.empty() ? "" : ": " + e.failure.words);
        const std::string system = e.systemErrno != 0 ? std::strerror(e.systemErrno) : "";
        throw EOpeningRefused(refusal + (system.empty() ? "" : " (" + system + ")"),
                              refusal + " (" + (system.empty() ? "" : system + "; ") + "see the error log)");
      }
      systemErrno = e.systemErrno;
    } catch (const std::exception&) {
      const std::string refusal = "Cannot open the database " + databasePath;
      throw EOpeningRefused(refusal, refusal + " (see the error log)");
    }
    // Room that the end of the failed opening gave back is room to go on.
    if (attempt == 1 && FreeBytes(folder) > freeBefore) continue;
    const std::string what = existed ? "what opening it writes (an upgrade, its default settings, the index of its log)"
                                     : "making it from the template (" + SizeText(templateBytes) + ") and opening it";
    // A quota runs out whatever room the folder has.
    if (systemErrno == EDQUOT) {
      throw Exception("Cannot open the database " + databasePath + ": " + what + " goes over the disk quota of the "
                      "service's account on " + FolderName(folder) + " (" + std::strerror(EDQUOT) + "); raise the "
                      "quota or free some of the account's room there and start the service again (" +
                      WhatWasDone(databasePath, existed, hadLog) + ")");
    }
    // What is missing where it can be told: where the room that was free
    // is more than the opening takes by that count, it took more than can
    // be foreseen.
    const std::string missing =
        leastToOpen > freeBefore ? " (" + SizeText(leastToOpen - freeBefore) + " too little)" : "";
    const std::string needed =
        what + " needs more than the " + SizeText(freeBefore) + " that " + FolderName(folder) + " had free" + missing;
    throw Exception("Cannot open the database " + databasePath + ": " + needed +
                    "; free some room there and start the service again (" +
                    WhatWasDone(databasePath, existed, hadLog) + ")");
  }
}
