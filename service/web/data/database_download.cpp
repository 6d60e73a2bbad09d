/*
 * Copies the database to a file of its own and sends that copy as an attachment named after the
 * current time. Lack of room becomes a page message and a false result; other failures leave as
 * exceptions.
 */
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
  // Padding to two digits, 5 to "05", makes the names sort in order of time.
  auto two = [](int value) { return ZeroPad(std::to_string(value), 2); };
  return "data_" + ZeroPad(std::to_string(year), 4) + "-" + two(month) + "-" + two(day) + "_" + two(hour) + "-" +
         two(minute) + "-" + two(second) + ".db";
}

bool SendDatabaseBackup(WebRequest& request) {
  const std::string& dataDir = request.Env().dataDir;
  // One file per download, so two downloads at once never share a copy; it
  // is unlinked as soon as the reply holds it open.
  const std::string copy = dataDir + "quillbook_usrexp-" + SessionStore::NewSessionId().substr(0, 16) + ".db";
  try {
    std::string noRoom;
    if (!request.db.BackupToFileChecked(copy, &noRoom)) {
      if (!noRoom.empty()) {
        const std::string text = "No room for the database copy: " + noRoom + ".";
        request.Log(LOG_WARNING, "Database download: " + text);
        request.Message(WEBMSG_ERR, Html::Text(text + " Free some room there and download it again."));
        return false;
      }
      // A pending interruption is raised here first, so that it is not reported as a failed
      // backup.
      request.db.ThrowIfInterrupted();
      throw std::runtime_error("Backup failed");
    }
    request.Send(Content::File("application/octet-stream", copy),
                 Disposition::Attachment(DatabaseDownloadName(AppNow())));
    return true;
  } catch (...) {
    // Reached when the backup or the sending throws. This form of remove reports through the error
    // code, so the first exception is the one passed on.
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    throw;
  }
}
