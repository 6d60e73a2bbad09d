// The connection's kept prepared statements.
#include "statement_cache.h"

#include <algorithm>

sqlite3_stmt* StatementCache::Take(const std::string& sql, sqlite3* handle) {
  if (handle == nullptr || handle != owner_ || sql.size() > kMaxSqlLength) return nullptr;
  for (auto each = entries_.rbegin(); each != entries_.rend(); ++each) {
    if (each->sql.size() != sql.size() || each->sql != sql) continue;
    sqlite3_stmt* const statement = each->statement;
    // base() of a reverse iterator points one past its element, so the base of the next one is the
    // entry itself; for the last entry that is end() - 1.
    entries_.erase(std::next(each).base());
    return statement;
  }
  return nullptr;
}

void StatementCache::Keep(const std::string& sql, sqlite3_stmt* statement) {
  if (statement == nullptr) return;
  // A statement left in the middle of its rows would hold its read snapshot.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  // A duplicate comes about when two statements of one text were in use together; the second one
  // given back is finalized.
  const bool kept = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.sql == sql; });
  if (sql.size() > kMaxSqlLength || kept || owner_ == nullptr || sqlite3_db_handle(statement) != owner_) {
    sqlite3_finalize(statement);
    return;
  }
  // Making room first keeps the list at 48 at most.
  if (entries_.size() >= kMaxKept) {
    sqlite3_finalize(entries_.front().statement);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{sql, statement});
}

void StatementCache::Clear() {
  for (const Entry& e : entries_) sqlite3_finalize(e.statement);
  // Dropping the pointers lets the destructor call Clear again without finalizing anything twice.
  entries_.clear();
}
