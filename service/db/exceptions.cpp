// The one error path of the database layer's runners.
#include "exceptions.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/log_support.h"
#include "result_codes.h"

bool ForWantOfRoom(int code, int systemErrno) {
  // SQLite keeps the errno of its last I/O error until the next one: only
  // an I/O error's own counts.
  const int primary = code & 0xff;
  // The low byte of an extended code is its primary code: 778 (SQLITE_IOERR_WRITE) & 0xff gives
  // 10, SQLITE_IOERR, and then the errno decides. SQLITE_FULL counts whatever the errno is.
  return primary == SQLITE_FULL || (primary == SQLITE_IOERR && (systemErrno == ENOSPC || systemErrno == EDQUOT));
}

std::string FailureWords(int code, const std::string& words, int systemErrno) {
  // SQLITE_FULL keeps its own words; only an I/O error caused by lack of room has them replaced.
  if ((code & 0xff) != SQLITE_IOERR || !ForWantOfRoom(code, systemErrno)) return words;
  return std::string(sqlite3_errstr(SQLITE_FULL)) + " (" + std::strerror(systemErrno) + ")";
}

std::string DbErrorLine(const std::string& sql, int code, const std::string& description) {
  return "DBError. SQL: " + sql + " Code: " + std::to_string(code) + ". Description: " + description;
}

// Call this only from within a catch block: the bare rethrow ends the program when no exception is
// being handled. An exception not derived from std::exception passes on to the caller.
int ResultOfCurrentException(const LogCallback& log) {
  auto write = [&log](const std::string& line) {
    if (log) log(LOG_ERROR, line);
  };
  try {
    throw;
  } catch (const EQuillbook& e) {
    // Codes below FirstInternal go back to the caller without a log line.
    if (e.code >= ResultCode::FirstInternal) {
      write("Internal error, code: " + std::to_string(e.code));
      LogException(e, log);
    }
    return e.code;
  } catch (const EInterrupted&) {
    // An interruption returns the same code as a database error but is not logged.
    return ResultCode::DatabaseError;
  } catch (const EDatabase& e) {
    write(DbErrorLine(e.sql, e.code, e.description));
    LogException(e, log);
    return ResultCode::DatabaseError;
  } catch (const std::exception& e) {
    LogException(e, log);
    return ResultCode::OtherError;
  }
}
