#pragma once
// A write to a database that is cut off, as a program killed in the middle
// of it leaves it: what its write-ahead log holds stays there, and so does
// the journal of a write it had not finished.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Runs the statements in a child that ends without closing the database.
inline void RunSqlAndDie(const std::string& path, const std::string& sql) {
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    _exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_EQ(status, 0);
}

// Rows enough in the settings table that a small cache spills changed pages
// into the file before the commit.
inline const char* const kFillConfigs =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
    "INSERT INTO configs(name, value) SELECT 'filler' || i, zeroblob(500) FROM n";
