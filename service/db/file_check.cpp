#include "service/db/file_check.h"

#include <sqlite3.h>

#include "service/db/sqlite_library.h"

std::string DatabaseDamage(const std::string& path) {
  StartSqliteLibrary();
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a missing file stays missing.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const bool missing = sqlite3_errcode(db) == SQLITE_CANTOPEN;
    const std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return missing ? std::string() : error;
  }
  sqlite3_busy_timeout(db, 10000);
  std::string finding;
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK) {
    // Damage in the schema's own pages stops the check before it starts.
    finding = sqlite3_errmsg(db);
  } else if (sqlite3_step(check) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(check, 0);
    finding = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    if (finding == "ok") finding.clear();
  } else {
    finding = sqlite3_errmsg(db);
  }
  sqlite3_finalize(check);
  sqlite3_close(db);
  return finding;
}
