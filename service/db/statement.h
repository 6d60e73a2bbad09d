#pragma once
// The one statement wrapper of the database layer: prepares on construction
// (or takes the connection's kept statement of the same text), and on every
// path when it goes out of scope gives it back to be kept, rewound.
#include <sqlite3.h>

#include <cstdint>
#include <string>

class QuillbookDbConnection;

class Statement {
 public:
  // Prepares the first statement of sql on the connection (traced as the
  // connection's last SQL text). Throws EDatabase when no statement results.
  Statement(QuillbookDbConnection& connection, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1. A failed bind throws EDatabase.
  Statement& BindInt64(int index, std::int64_t value);
  Statement& BindDouble(int index, double value);
  Statement& BindText(int index, const std::string& value);  // copied; an empty text stays a text, never NULL
  Statement& BindNull(int index);

  // Steps with the busy retry. True when a row is ready, false when done;
  // an error throws EDatabase.
  bool Step();
  // Steps once for a statement that returns no rows (insert, update, delete).
  void Execute();
  // Rewinds the statement and clears its bindings for the next row.
  void Reset();

  // A NULL column reads as 0 or the empty text.
  std::int64_t ColumnInt64(int column) const;
  int ColumnInt(int column) const;
  double ColumnDouble(int column) const;
  std::string ColumnText(int column) const;
  bool ColumnIsNull(int column) const;

  // Rows changed by the last executed statement of the connection.
  int Changes() const;
  sqlite3_stmt* Handle() const { return stmt_; }

 private:
  QuillbookDbConnection& connection_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
};
