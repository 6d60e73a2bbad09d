// Build tool: makes the template database ref.db from the schema and the fixed
// rows, storing the default accounts' passwords as hashes.
//   make_ref_db <schema.sql> <rows.sql> <output ref.db>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/password_hash.h"

namespace {

// The two accounts the default accounts notice of the control panel shows.
struct DefaultAccount {
  const char* usr;
  const char* password;
};
// The fixed rows must already hold one users row for each usr here, or the build fails.
constexpr DefaultAccount kDefaultAccounts[] = {
    {"admin", "qurbexo"},
    {"user1", "lodvyk"},
};

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  // An empty file sets the fail bit on buffer, not on in, so it still counts as read and gives an
  // empty text.
  return static_cast<bool>(in) || in.eof();
}

// Runs all statements in the text in order and stops at the first that fails.
bool Exec(sqlite3* db, const std::string& sql, const std::string& what) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::cerr << "make_ref_db: " << what << ": " << (error ? error : "unknown error") << "\n";
    // SQLite allocates the message, so it is released here; freeing null does nothing.
    sqlite3_free(error);
    return false;
  }
  return true;
}

bool StorePassword(sqlite3* db, const DefaultAccount& account) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE users SET pwd=? WHERE usr=?", -1, &statement, nullptr) != SQLITE_OK) {
    std::cerr << "make_ref_db: " << sqlite3_errmsg(db) << "\n";
    return false;
  }
  const std::string hash = HashPassword(account.password);
  sqlite3_bind_text(statement, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, account.usr, -1, SQLITE_TRANSIENT);
  // An UPDATE that matches no row also ends with SQLITE_DONE, so the change count is what proves
  // that exactly one account was updated.
  const bool ok = sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1 && IsPasswordHash(hash);
  // Finalized on success and failure alike, since an open statement would make sqlite3_close in
  // Build fail.
  sqlite3_finalize(statement);
  if (!ok) std::cerr << "make_ref_db: cannot store the password of " << account.usr << "\n";
  return ok;
}

bool Build(const std::string& schema, const std::string& rows, const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::cerr << "make_ref_db: cannot create " << path << ": " << sqlite3_errmsg(db) << "\n";
    // A failed open usually still yields a handle, which holds the error text and has to be
    // closed.
    sqlite3_close(db);
    return false;
  }
  // Schema, rows and passwords share one transaction, so the SQL files must not begin or commit
  // one themselves.
  bool ok = Exec(db, "BEGIN", "begin") && Exec(db, schema, "schema") && Exec(db, rows, "fixed rows");
  for (const auto& account : kDefaultAccounts) ok = ok && StorePassword(db, account);
  // VACUUM cannot run inside a transaction, so it follows COMMIT.
  ok = ok && Exec(db, "COMMIT", "commit") && Exec(db, "VACUUM", "vacuum");
  // After a failed step the transaction is still open, and closing rolls it back.
  if (sqlite3_close(db) != SQLITE_OK) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_ref_db <schema.sql> <rows.sql> <output.db>\n";
    return 2;
  }
  std::string schema, rows;
  if (!ReadFile(argv[1], schema) || !ReadFile(argv[2], rows)) {
    std::cerr << "make_ref_db: cannot read the SQL files\n";
    return 1;
  }
  const std::string output = argv[3];
  const std::string temp = output + ".tmp";
  // The open call accepts an existing file, so leftovers of an interrupted run would clash with
  // the schema, and an old journal could be replayed into the new database.
  std::remove(temp.c_str());
  ::unlink((temp + "-journal").c_str());
  // The output name is touched only after a complete build. The temporary file sits beside it, so
  // the rename stays in one directory and replaces an older ref.db in one step; on failure the
  // older one remains.
  if (!Build(schema, rows, temp) || std::rename(temp.c_str(), output.c_str()) != 0) {
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
