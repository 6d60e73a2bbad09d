// The connection core: opening (with the template copy), the thin SQL
// operations, the busy handling and the DBError log line.
#include "connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "common/log_support.h"
#include "common/program_dir.h"
#include "common/text.h"
#include "platform/sqlite/sqlite_library.h"
#include "service/db/stale_side_files.h"
#include "transaction.h"
#include "writer_queue.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool StepFailed(int result) { return result != SQLITE_OK && result != SQLITE_ROW && result != SQLITE_DONE; }

int BusySleepMs(int count, int longestMs, int limitMs) {
  // As SQLite's own busy wait: another program that holds the lock for a
  // few milliseconds at a time and takes it again at once leaves it free
  // only for moments, and tries this close together find one of them soon.
  // With a fifth of a second between tries, such a program won the lock
  // nearly every time until the limit ran out.
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kStepCount = static_cast<int>(std::size(kSteps));
  const int longest = std::max(1, longestMs);
  long long prior = 0;
  for (int i = 0; i < std::min(count, kStepCount); ++i) prior += std::min(kSteps[i], longest);
  const int last = std::min(kSteps[kStepCount - 1], longest);
  if (count > kStepCount) prior += static_cast<long long>(count - kStepCount) * last;
  const long long step = std::min<long long>(count < kStepCount ? std::min(kSteps[count], longest) : last,
                                             static_cast<long long>(limitMs) - prior);
  return step > 0 ? static_cast<int>(step) : 0;
}

int StepWithRetry(sqlite3_stmt* statement, int sleepMs, int limitMs, const std::atomic<bool>* interrupted) {
  int result = sqlite3_step(statement);
  for (int busyCount = 0; result == SQLITE_BUSY; ++busyCount) {
    if (interrupted != nullptr && interrupted->load()) break;
    const int ms = BusySleepMs(busyCount, sleepMs, limitMs);
    if (ms == 0) break;
    SleepMs(ms);
    result = sqlite3_step(statement);
  }
  return result;
}

// foldcase(text): the text with every letter in lower case (FoldCase); NULL stays NULL.
void FoldCaseSql(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const std::string folded =
      FoldCase(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

namespace {

int WaitForLock(int count, int sleepMs, int limitMs) {
  const int ms = BusySleepMs(count, sleepMs, limitMs);
  if (ms == 0) return 0;
  SleepMs(ms);
  return 1;
}

}  // namespace

int BusyHandler(void* argument, int count) {
  if (argument == nullptr) return WaitForLock(count, kBusySleepMs, kBusyLimitMs);
  const auto* connection = static_cast<const QuillbookDbConnection*>(argument);
  if (connection->Interrupted()) return 0;
  return WaitForLock(count, connection->busySleepMs, connection->busyLimitMs);
}

int BusyHandlerUntilStop(void* stop, int count) {
  if (stop != nullptr && static_cast<const std::atomic<bool>*>(stop)->load()) return 0;
  return WaitForLock(count, kBusySleepMs, kBusyLimitMs);
}

namespace {

// Every few thousand steps of a statement: a long query ends soon after
// the interruption (sqlite3_interrupt would miss the statements that start
// after it).
int ProgressHandler(void* argument) { return static_cast<const QuillbookDbConnection*>(argument)->Interrupted() ? 1 : 0; }
constexpr int kStepsBetweenProgressChecks = 4096;

}  // namespace

std::string DefaultTemplatePath() { return ProgramDir() + "../stdata/ref.db"; }

QuillbookDbConnection::QuillbookDbConnection() : regional(SystemRegionalSettings()) {}

QuillbookDbConnection::~QuillbookDbConnection() { Close(); }

// Copies the template to path without ever replacing an existing file: the
// copy goes to a private temporary file that is linked to path only when it
// is complete. Nothing is left behind on failure. What a database that is
// gone left beside path is set aside first, and the activity log says so.
bool QuillbookDbConnection::CreateFromTemplate(const std::string& path) {
  const std::string source = templatePath.empty() ? DefaultTemplatePath() : templatePath;
  auto failWith = [&](const std::string& why) {
    Log(LOG_ERROR, "Cannot create database from template: " + source + " -> " + path + ": " + why);
    return false;
  };
  auto fail = [&](int error) {
    failedForWantOfRoom = error == ENOSPC || error == EDQUOT;
    lastFailure = {SQLITE_CANTOPEN, std::string("making it from the template failed: ") + std::strerror(error), error};
    return failWith(std::strerror(error));
  };
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno);
  std::string temp = path + ".new-XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(err);
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    ssize_t done = 0;
    while (error == 0 && done < got) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno != EINTR) error = errno;
      } else {
        done += put;
      }
    }
    if (error != 0) break;
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0) {
    try {
      const std::vector<std::string> setAside = SetAsideStaleSideFiles(path);
      if (!setAside.empty()) {
        std::string names;
        for (const std::string& one : setAside) names += (names.empty() ? "" : ", ") + one;
        Log(LOG_WARNING, "The database " + path + " is made anew from the template; what a database that is gone "
                         "left beside it is set aside, so that none of it goes into the new one: " + names);
      }
    } catch (const std::exception& e) {
      ::unlink(temp.c_str());
      return failWith(e.what());
    }
  }
  // link() fails when path exists meanwhile: an existing database is never replaced.
  if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  return error == 0 ? true : fail(error);
}

void QuillbookDbConnection::Open(const std::string& path) {
  failedForWantOfRoom = false;
  lastFailure = Failure();
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    if (!CreateFromTemplate(path)) {
      open = false;
      return;
    }
  }
  // No SQLITE_OPEN_CREATE: a database file that vanished is an error, never
  // an empty database.
  StartSqliteLibrary();
  // NOMUTEX: a connection is used by one thread at a time (the pool hands it
  // to one request), so SQLite's lock around every call is pure cost.
  const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    failedForWantOfRoom = ForWantOfRoom(sqlite3_extended_errcode(db), sqlite3_system_errno(db));
    lastFailure = {sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_system_errno(db)};
    ReportDbError();
    sqlite3_close_v2(db);
    db = nullptr;
    open = false;
    return;
  }
  statementCache.SetOwner(db);
  sqlite3_busy_handler(db, BusyHandler, this);
  if (interrupted != nullptr) sqlite3_progress_handler(db, kStepsBetweenProgressChecks, ProgressHandler, this);
  // SQLite's own LIKE and lower() know only the ASCII letters.
  sqlite3_create_function_v2(db, "foldcase", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, FoldCaseSql, nullptr,
                             nullptr, nullptr);
  // Another process (the control panel, a command line tool) may still hold
  // the write lock; the busy handler covers it. Inside this process the
  // writers queue up before they ask SQLite.
  writerQueue = WriterQueueOf(path);
  open = true;
  // The upgrade and the default settings go before the switch to the
  // write-ahead log: when either fails, its transaction is rolled back and
  // the file is left as it was. Mostly there is nothing to write: then the
  // opening takes no write lock, and another process that writes the
  // database meanwhile holds up neither a start nor a new connection.
  const UncountedWrites upkeep;
  // Their commits leave a log they find as it is: SQLite's checkpoint after
  // a commit would play all of it into the database, which on a file system
  // that copies on write takes room for every page of it, more than the
  // start can tell before. The start's compaction plays it back where the
  // folder has that room.
  Exec("PRAGMA wal_autocheckpoint=0");
  if (UpkeepDue() && (UpgradeSchema() != ResultCode::Ok || WriteDefaultConfigs() != ResultCode::Ok)) {
    // Logged by the runner. A passing cause (a lock held past the busy
    // limit) must not leave a connection that works on an old schema.
    Close();
    return;
  }
  Exec("PRAGMA wal_autocheckpoint=" + std::to_string(kPagesBeforeCheckpoint));
  // Then the switch is the opening's first write, which another program's
  // write lock can hold up past the busy limit like any other: the opening
  // fails with SQLite's words (lastFailure), and no connection is kept.
  try {
    UseWriteAheadLog();
  } catch (const EInterrupted&) {
    Close();  // the stop's, which the pool tells
  } catch (const EDatabase& e) {
    LogDbErrorLine(e.code, e.description);
    Close();
  }
}

bool QuillbookDbConnection::UpkeepDue() {
  try {
    ReadTransaction read(*this);
    ClearCaches();
    LoadBaseData();
    return !SchemaUpToDate() || !MissingDefaultConfigs().empty();
  } catch (const std::exception&) {
    return true;
  }
}

void QuillbookDbConnection::UseWriteAheadLog() {
  // WAL: readers keep their snapshot while one writer commits. The mode is
  // stored in the file, so this changes something only on the first open.
  {
    Statement mode(*this, "PRAGMA journal_mode=WAL");
    inLogMode = mode.Step() && mode.ColumnText(0) == "wal";
    if (!*inLogMode)
      Log(LOG_ERROR, "The database stays in journal mode " + mode.ColumnText(0) + ": readers wait for writers");
  }
  // FULL: a commit returns only when its log record is on the disk, so
  // neither a killed process nor a power cut loses a write answered as saved.
  ExecOrThrow("PRAGMA synchronous=" + std::string(kSynchronousLevel));
}

void QuillbookDbConnection::Close() {
  ClearCaches();
  keptTree = KeptProjectTree();
  writerQueue.reset();
  statementCache.Clear();
  statementCache.SetOwner(nullptr);
  if (db != nullptr) {
    LeaveLogWhereNoRoomToEmptyIt();
    sqlite3_close_v2(db);
  }
  db = nullptr;
  open = false;
  inLogMode.reset();
  pageSize = 0;
}

void QuillbookDbConnection::Log(int level, const std::string& text) {
  if (logCallback) logCallback(level, text);
}

void QuillbookDbConnection::TraceSql(const std::string& sql) {
  Log(LOG_TRACE, sql);
  lastSql = sql;
}

void QuillbookDbConnection::Prepare(sqlite3_stmt** statement, const std::string& sql) {
  TraceSql(sql);
  *statement = nullptr;
  if (db == nullptr) return;
  sqlite3_prepare_v2(db, sql.c_str(), -1, statement, nullptr);
}

int QuillbookDbConnection::Exec(const std::string& sql) {
  TraceSql(sql);
  if (db == nullptr) return SQLITE_MISUSE;
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void QuillbookDbConnection::ExecOrThrow(const std::string& sql) {
  if (Exec(sql) != SQLITE_OK) ThrowDbError();
}

void QuillbookDbConnection::ThrowDbError() {
  if (db == nullptr) throw EDatabase(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN), lastSql);
  ThrowDbError(sqlite3_errcode(db), sqlite3_errmsg(db), lastSql, sqlite3_system_errno(db));
}

void QuillbookDbConnection::ThrowDbError(int code, std::string description, std::string sql, int systemErrno) {
  failedForWantOfRoom = ForWantOfRoom(code, systemErrno);
  lastFailure = {code, description, systemErrno};
  // What the interruption makes of a statement (it ends) or a lock wait (it
  // gives up); any other failure is the database's own, stop or not.
  const int primary = code & 0xff;
  if (Interrupted() && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED))
    throw EInterrupted(code, std::move(description), std::move(sql));
  throw EDatabase(code, std::move(description), std::move(sql), systemErrno);
}

void QuillbookDbConnection::ExecText(const std::string& sql) { Exec(sql); }

void QuillbookDbConnection::BeginImmediate() { ExecOrThrow("BEGIN IMMEDIATE"); }

void QuillbookDbConnection::Rollback() { ExecOrThrow("ROLLBACK TRANSACTION"); }

std::int64_t QuillbookDbConnection::QueryInt64(const std::string& sql) {
  Statement statement(*this, sql);
  if (!statement.Step()) throw EQuillbook(ResultCode::NoRow);
  return statement.ColumnInt64(0);
}

double QuillbookDbConnection::QueryDouble(const std::string& sql) {
  Statement statement(*this, sql);
  if (!statement.Step()) throw EQuillbook(ResultCode::NoRow);
  return statement.ColumnDouble(0);
}

std::int64_t QuillbookDbConnection::LastInsertRowId() { return db ? sqlite3_last_insert_rowid(db) : 0; }

int QuillbookDbConnection::Changes() { return db ? sqlite3_changes(db) : 0; }

void QuillbookDbConnection::LogDbError() {
  // Without a handle (a failed open) SQLite reports "out of memory"; say what happened instead.
  const int code = db ? sqlite3_errcode(db) : SQLITE_CANTOPEN;
  const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_CANTOPEN);
  LogDbErrorLine(code, message);
}

void QuillbookDbConnection::LogDbErrorLine(int code, const std::string& message) {
  Log(LOG_ERROR, DbErrorLine(lastSql, code, message));
}

void QuillbookDbConnection::ReportDbError() { LogDbError(); }

void QuillbookDbConnection::ReportException(const std::exception& e) { LogException(e, logCallback, -1); }
