// The two log files of the service and the one writer every layer logs through.
#include <sys/stat.h>

#include "common/product_version.h"
#include "common/clock.h"
#include "common/log_support.h"
#include "service/runtime/quillbook_dm.h"

namespace {

constexpr uint32_t kLogLimit = 65536;

void CreateWithHeader(const std::string& path, const std::string& kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return;
  TFileW file;
  file.Open(path, GENERIC_WRITE, 0);
  AppendToLogFile(file, PLANDORU_PRODUCT_NAME " " + kind + " " + DateTimeToLogText(AppNow()) + "\r\n", kLogLimit);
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
  CreateWithHeader(errName, "error log");
  CreateWithHeader(usrName, "activity log");
  auto err = OpenForAppend(errName);
  auto usr = OpenForAppend(usrName);
  std::lock_guard<std::mutex> guard(logLock);
  errLog = std::move(err);
  usrLog = std::move(usr);
}

void TQuillbookDM::WriteLog(int level, const std::string& text) {
  if (logHook) logHook(level, text);
  const bool toError = level <= LOG_ERROR;
  const bool toActivity = level <= LOG_USER;
  if (!toError && !toActivity) return;
  std::lock_guard<std::mutex> guard(logLock);
  const std::string line = DateTimeToLogText(AppNow()) + " " + std::to_string(level) + " " + text + "\r\n";
  // A log that cannot be written (full disk) must not take the caller down:
  // the request, the worker or the stop goes on without its line.
  try {
    if (toError && errLog) AppendToLogFile(*errLog, line, kLogLimit);
  } catch (const std::exception&) {
  }
  try {
    if (toActivity && usrLog) AppendToLogFile(*usrLog, line, kLogLimit);
  } catch (const std::exception&) {
  }
}
