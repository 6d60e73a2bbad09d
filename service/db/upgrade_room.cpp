#include "service/db/upgrade_room.h"

#include <sqlite3.h>

#include <string_view>

#include "service/db/file_uri.h"

namespace {

// The bytes SQLite stores for the value of a column in a record beside the
// byte that names its type: none for 0 and 1, integers in the fewest of 1,
// 2, 3, 4, 6 or 8 bytes, reals in 8 (whole ones of a column of real numbers
// as integers), texts and blobs whole.
std::string StoredBytes(std::string_view column) {
  const std::string c(column);
  const std::string whole = "(typeof(" + c + ") = 'integer' OR (typeof(" + c + ") = 'real' AND " + c +
                            " = CAST(" + c + " AS INTEGER) AND abs(" + c + ") < 140737488355328))";
  return "(CASE WHEN " + whole + " THEN (CASE WHEN " + c + " BETWEEN 0 AND 1 THEN 0 WHEN " + c +
         " BETWEEN -128 AND 127 THEN 1 WHEN " + c + " BETWEEN -32768 AND 32767 THEN 2 WHEN " + c +
         " BETWEEN -8388608 AND 8388607 THEN 3 WHEN " + c + " BETWEEN -2147483648 AND 2147483647 THEN 4 WHEN " + c +
         " BETWEEN -140737488355328 AND 140737488355327 THEN 6 ELSE 8 END) WHEN typeof(" + c + ") = 'real' THEN 8 "
         "WHEN typeof(" + c + ") = 'null' THEN 0 ELSE length(CAST(" + c + " AS BLOB)) + 2 END)";
}

// One entry's cell in the index: its record (a header of a byte for its
// length and one for each value's type, the values, the entry's id) and
// the cell's own length and place in its page.
std::string CellBytes(std::string_view columns) {
  std::string sum = StoredBytes("id");
  int values = 1;
  for (size_t start = 0; start <= columns.size();) {
    size_t end = columns.find(',', start);
    if (end == std::string_view::npos) end = columns.size();
    std::string_view column = columns.substr(start, end - start);
    while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
    sum += " + " + StoredBytes(column);
    ++values;
    start = end + 1;
  }
  constexpr int kCellLengthAndPlace = 4;
  return std::to_string(1 + values + kCellLengthAndPlace) + " + " + sum;
}

std::int64_t FirstNumber(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t number = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
    number = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return number;
}

}  // namespace

std::uint64_t BytesTheUpgradeWrites(const std::string& databasePath) {
  sqlite3* db = nullptr;
  const std::string uri = FileUri(databasePath, "mode=ro&immutable=1");
  std::uint64_t bytes = 0;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    const std::int64_t stored =
        FirstNumber(db, "SELECT CAST(value AS INTEGER) FROM configs WHERE name='Version' AND value GLOB '[0-9]*'");
    const std::int64_t pageSize = FirstNumber(db, "PRAGMA page_size");
    for (const EntryIndex& index : kEntryIndexes) {
      if (index.madeByVersion > 0 && stored >= index.madeByVersion) continue;
      if (FirstNumber(db, std::string("SELECT COUNT(*) FROM sqlite_schema WHERE type='index' AND name='") +
                              index.name + "'") != 0) {
        continue;
      }
      const std::int64_t cells = FirstNumber(db, "SELECT SUM(" + CellBytes(index.columns) + ") FROM spendings");
      // Pages of an index made in order are nearly full; a tenth is left
      // for their headers and the pages above them.
      if (cells > 0 && pageSize > 0) bytes += (static_cast<std::uint64_t>(cells) * 10 / 9 / pageSize + 1) * pageSize;
    }
  }
  sqlite3_close(db);
  return bytes;
}
