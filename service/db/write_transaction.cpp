// The write pattern and the try pattern: how failures inside the layer become
// result codes, log lines and rollbacks.
#include "connection.h"

namespace {

bool IsInternal(int code) { return code >= ResultCode::FirstInternal; }

}  // namespace

int QuillbookDbConnection::RunWrite(const std::function<int()>& work) {
  if (Exec("BEGIN IMMEDIATE") != SQLITE_OK) {
    LogDbError();
    return ResultCode::DatabaseError;
  }
  ClearCaches();
  auto rollback = [this] {
    if (Exec("ROLLBACK TRANSACTION") != SQLITE_OK) LogDbError();
  };
  int result = ResultCode::Ok;
  try {
    LoadBaseData();
    result = work();
    if (Exec("COMMIT TRANSACTION") != SQLITE_OK) throw EDatabase();
    return result;
  } catch (const EQuillbook& e) {
    result = e.code;
    if (IsInternal(result)) Log(LOG_ERROR, "Internal error, code: " + std::to_string(result));
  } catch (const EDatabase& e) {
    result = ResultCode::DatabaseError;
    ReportDbError();
    ReportException(e);
  } catch (const std::exception& e) {
    result = ResultCode::OtherError;
    ReportException(e);
  } catch (...) {
    // Not ours to turn into a code, but the connection must not go back to
    // the pool inside an open transaction.
    rollback();
    throw;
  }
  rollback();
  return result;
}

int QuillbookDbConnection::RunTry(const std::function<void()>& read) {
  try {
    read();
    return ResultCode::Ok;
  } catch (const EQuillbook& e) {
    if (IsInternal(e.code)) {
      Log(LOG_ERROR, "Internal error, code: " + std::to_string(e.code));
      ReportException(e);
    }
    return e.code;
  } catch (const EDatabase& e) {
    ReportDbError();
    ReportException(e);
    return ResultCode::DatabaseError;
  } catch (const std::exception& e) {
    ReportException(e);
    return ResultCode::OtherError;
  }
}
