// The RAII statement of the database layer.
#include "statement.h"

#include "connection.h"

Statement::Statement(QuillbookDbConnection& connection, const std::string& sql) : connection_(connection), sql_(sql) {
  // Take removes the statement from the cache, so two Statements of the same text alive at once
  // never share a cursor.
  stmt_ = connection_.statementCache.Take(sql, connection_.db);
  if (stmt_ != nullptr) {
    connection_.TraceSql(sql);
    return;
  }
  connection_.Prepare(&stmt_, sql);
  // SQLite reports success but gives no statement for a text that is empty or only a comment.
  if (stmt_ == nullptr) connection_.ThrowDbError();
}

Statement::~Statement() {
  // Ownership passes to the cache, which stores or finalizes the statement, so a pointer from
  // Handle() must not be used after this.
  connection_.statementCache.Keep(sql_, stmt_);
}

namespace {
void CheckBind(QuillbookDbConnection& connection, int result) {
  if (result != SQLITE_OK) connection.ThrowDbError();
}
}  // namespace

// SQLite refuses a bind once stepping has begun; a statement used again needs Reset first.
Statement& Statement::BindInt64(int index, std::int64_t value) {
  CheckBind(connection_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::BindDouble(int index, double value) {
  CheckBind(connection_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::BindText(int index, const std::string& value) {
  // data() of an empty string is a valid pointer, so an empty text is bound as "" and not NULL.
  CheckBind(connection_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::BindNull(int index) {
  CheckBind(connection_, sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Statement::Step() {
  const int result = StepWithRetry(stmt_, connection_.busySleepMs, connection_.busyLimitMs, connection_.interrupted);
  if (StepFailed(result)) connection_.ThrowDbError();
  return result == SQLITE_ROW;
}

void Statement::Execute() { Step(); }

void Statement::Reset() {
  // The result repeats the last step's error, which Step has already thrown. Rewinding alone would
  // leave the old bindings in place.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

int Statement::ColumnInt(int column) const { return sqlite3_column_int(stmt_, column); }

double Statement::ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::ColumnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  // The byte count is asked after the text, since reading the text may convert the value; using it
  // keeps embedded zero bytes.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Ask this before reading the column as another type: after a conversion SQLite leaves the
// reported type undefined.
bool Statement::ColumnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// A SELECT leaves this count unchanged, so read it right after the write.
int Statement::Changes() const { return sqlite3_changes(sqlite3_db_handle(stmt_)); }
