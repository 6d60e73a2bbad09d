// The two log files of the service and the one writer every layer logs through.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>

#include "common/product_version.h"
#include "common/clock.h"
#include "common/copy_on_write.h"
#include "common/log_support.h"
#include "platform/sqlite/log_index.h"
#include "service/db/room_for_copy.h"
#include "service/runtime/quillbook_dm.h"

namespace {

// The start lines kept through trims take at most this much of the file.
constexpr size_t kPinnedMaxBytes = 8192;

void CreateWithHeader(const std::string& path, const std::string& kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return;
  TFileW file;
  file.Open(path, GENERIC_WRITE, 0);
  AppendToLogFile(file, PLANDORU_PRODUCT_NAME " " + kind + " " + DateTimeToLogText(AppNow()) + "\r\n", kLogFileLimit);
  file.Close();
}

std::unique_ptr<TFileW> OpenForAppend(const std::string& path) {
  auto file = std::make_unique<TFileW>();
  file->Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  file->Seek(file->Size());
  return file;
}

}  // namespace

void TQuillbookDM::OpenLogFiles() {
  const std::string errName = dataDir + "errlog.txt";
  const std::string usrName = dataDir + "usrlog.txt";
  std::unique_ptr<TFileW> err;
  std::unique_ptr<TFileW> usr;
  try {
    CreateWithHeader(errName, "error log");
    CreateWithHeader(usrName, "activity log");
    err = OpenForAppend(errName);
    usr = OpenForAppend(usrName);
  } catch (const EFileOpen& e) {
    // The start report is all there is to read then: it says why, and on a
    // full folder how much room there is.
    throw Exception(std::string(e.what()) + ": " + std::strerror(e.systemErrno) + RoomToFree(e.systemErrno, dataDir));
  }
  std::lock_guard<std::mutex> guard(logLock);
  errLog = std::move(err);
  usrLog = std::move(usr);
}

void TQuillbookDM::WriteLog(int level, const std::string& text) {
  if (logHook) logHook(level, text);
  const bool toError = level <= LOG_ERROR;
  const bool toActivity = level <= LOG_USER;
  if (!toError && !toActivity) return;
  // Built outside the lock: capping and escaping a long text takes a moment.
  const std::string line = LogLineText(AppNow(), level, text);
  std::lock_guard<std::mutex> guard(logLock);
  if (!RoomForLine(line.size())) return;
  // The lines of this start survive every trim of the file, so the reason
  // of a start (and of its failure) is never pushed out by what follows.
  auto pin = [this, &line](std::string& pinned) {
    if (pinningStartLines && pinned.size() + line.size() <= kPinnedMaxBytes) pinned += line;
  };
  // A log that cannot be written (full disk) must not take the caller down:
  // the request, the worker or the stop goes on without its line.
  try {
    if (toError && errLog) {
      pin(errPinned);
      AppendToLogFile(*errLog, line, kLogFileLimit, errPinned);
    }
  } catch (const std::exception&) {
  }
  try {
    if (toActivity && usrLog) {
      pin(usrPinned);
      AppendToLogFile(*usrLog, line, kLogFileLimit, usrPinned);
    }
  } catch (const std::exception&) {
  }
}

void TQuillbookDM::EndStartLines() {
  std::lock_guard<std::mutex> guard(logLock);
  pinningStartLines = false;
}

bool TQuillbookDM::RoomForLine(size_t bytes) {
  if (dataDir.empty()) return true;
  struct statvfs folder{};
  if (::statvfs(dataDir.c_str(), &folder) != 0) return true;
  const uintmax_t block = folder.f_frsize > 0 ? folder.f_frsize : 4096;
  const uintmax_t free = static_cast<uintmax_t>(folder.f_bavail) * block;
  // While the database is open: beside an index of its log that is copied
  // on write, the floor that keeps every write through it backed; and what
  // its last close plays back into it, as its connections last told it. No
  // file of the database is opened while its connections hold their locks.
  uintmax_t floor = roomForNextStart;
  uintmax_t playBack = 0;
  if (databaseOpen) {
    const std::string database = dataDir + "quillbook.db";
    const LogIndexFile index = LogIndexFileAt(database);
    if (index.copiedOnWrite) floor += FloorBesideCopiedIndex(index.bytes);
    playBack = RoomToEmptyLog(dataDir, LogToPlayBack(database), 0);
  }
  // What one line may take from each of the two logs beyond its bytes: a
  // block begun, and where the folder copies on write, the part of the log
  // that a trim writes anew.
  const uintmax_t trim = FolderCopiesOnWrite(dataDir) ? kLogFileLimit / 2 + kPinnedMaxBytes : 0;
  const uintmax_t line = 2 * (bytes + block + trim);
  // The playback's room is kept where the folder has it. Where it has not,
  // the last close leaves the log for the next start to play back, and a
  // line takes nothing from the stop.
  const bool takesThePlayBack = free >= floor + playBack && free < floor + playBack + line;
  if (free < floor + line || takesThePlayBack) {
    ++linesHeldBack;
    return false;
  }
  if (linesHeldBack > 0) {
    const std::string told = LogLineText(AppNow(), LOG_WARNING,
                                         "Log lines held back, as they would have taken the room that the service "
                                         "keeps in " + dataDir + " for its stop and its next start: " +
                                             std::to_string(linesHeldBack));
    linesHeldBack = 0;
    try {
      if (usrLog) AppendToLogFile(*usrLog, told, kLogFileLimit, usrPinned);
    } catch (const std::exception&) {
    }
  }
  return true;
}

void TQuillbookDM::LeaveHeldBackCountForTheNextStart() {
  std::lock_guard<std::mutex> guard(logLock);
  if (linesHeldBack > 0) folderLock.LeaveNote(std::to_string(linesHeldBack));
}

void TQuillbookDM::TellHeldBackCountOfTheLastRun() {
  const std::string count = folderLock.TakeNote();
  if (count.empty() || count.size() > 20 || count.find_first_not_of("0123456789") != std::string::npos) return;
  WriteLog(LOG_WARNING, "Log lines the service's last run held back, as they would have taken the room that it "
                        "keeps in " + dataDir + " for its stop and its next start: " + count);
}
