#pragma once
// The prepared statements a connection keeps between uses. A page runs the
// same few dozen statements on every request; compiling them anew costs more
// than running most of them.
#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <vector>

class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache() { Clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The handle the kept statements belong to (set when the connection
  // opens). A connection that writes on another handle for a while (a
  // member of a group commit runs on its leader's) neither takes nor keeps
  // statements of that handle.
  void SetOwner(sqlite3* owner) { owner_ = owner; }
  // The kept statement of sql, taken out of the cache until it is kept
  // again, or nullptr; always nullptr while the connection runs on a handle
  // not its own.
  sqlite3_stmt* Take(const std::string& sql, sqlite3* handle);
  // Keeps a statement for the next Take of sql: rewound, its bindings
  // cleared. A statement of another handle, a text too long to come again
  // or one kept already is finalized instead; beyond the limit the least
  // recently kept one goes.
  void Keep(const std::string& sql, sqlite3_stmt* statement);
  // Finalizes every kept statement (before the connection closes).
  void Clear();

  // Texts longer than this carry lists of ids that seldom come again.
  static constexpr std::size_t kMaxSqlLength = 600;
  static constexpr std::size_t kMaxKept = 48;

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* statement;
  };
  std::vector<Entry> entries_;  // least recently kept first
  sqlite3* owner_ = nullptr;
};
