#include "service/web/data/database_download.h"

#include <filesystem>
#include <stdexcept>

#include "common/text.h"
#include "common/clock.h"
#include "service/db/connection.h"
#include "service/web/session_store.h"
#include "service/web/web_request.h"

std::string DatabaseDownloadName(TDateTime now) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, ms);
  auto two = [](int value) { return ZeroPad(std::to_string(value), 2); };
  return "data_" + ZeroPad(std::to_string(year), 4) + "-" + two(month) + "-" + two(day) + "_" + two(hour) + "-" +
         two(minute) + "-" + two(second) + ".db";
}

void SendDatabaseBackup(WebRequest& request) {
  const std::string& dataDir = request.Env().dataDir;
  // One file per download, so two downloads at once never share a copy; it
  // is unlinked as soon as the reply holds it open.
  const std::string copy = dataDir + "quillbook_usrexp-" + SessionStore::NewSessionId().substr(0, 16) + ".db";
  try {
    if (!request.db.BackupToFileChecked(copy)) {
      request.db.ThrowIfInterrupted();
      throw std::runtime_error("Backup failed");
    }
    request.Send(Content::File("application/octet-stream", copy),
                 Disposition::Attachment(DatabaseDownloadName(AppNow())));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    throw;
  }
}
