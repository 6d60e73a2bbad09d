// The write pattern and the try pattern: result codes, log lines, rollbacks.
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "db_test_support.h"
#include "tests/common/small_file_system.h"

namespace {

// Writes one row, then fails the way the case says.
enum class Outcome { Commit, RefusalCode, ThrownRefusal, InternalCode, FailedStatement, StdException, Foreign };

}  // namespace

TEST_F(DbTest, WritePatternTurnsEveryFailureIntoItsCodeAndRollsBack) {
  const struct {
    Outcome outcome;
    int code;
    bool rowKept;
    const char* errorLine;  // first level-2 line expected, or null for none
  } cases[] = {
      {Outcome::Commit, 0, true, nullptr},
      {Outcome::RefusalCode, 15, true, nullptr},  // a refusal set as a code commits
      {Outcome::ThrownRefusal, 8, false, nullptr},
      {Outcome::InternalCode, 301, false, "Internal error, code: 301"},
      {Outcome::FailedStatement, 303, false,
       "DBError. SQL: INSERT INTO nowhere VALUES(1) Code: 1. Description: no such table: nowhere"},
      {Outcome::StdException, 306, false, "Exception of type "},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(connection->Exec("DELETE FROM configs WHERE name='Probe'"), SQLITE_OK);
    log.Clear();
    const int result = connection->RunWrite([&] {
      connection->ExecOrThrow("INSERT INTO configs(name,value) VALUES('Probe','x')");
      switch (c.outcome) {
        case Outcome::RefusalCode: return ResultCode::ProtectedUserEntry;
        case Outcome::ThrownRefusal: throw EQuillbook(ResultCode::AccessDenied);
        case Outcome::InternalCode: throw EQuillbook(ResultCode::NoSuchItem);
        case Outcome::FailedStatement: connection->ExecOrThrow("INSERT INTO nowhere VALUES(1)"); break;
        case Outcome::StdException: throw std::out_of_range("index");
        default: break;
      }
      return ResultCode::Ok;
    });
    const int caseNo = static_cast<int>(c.outcome);
    EXPECT_EQ(result, c.code) << caseNo;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='Probe'"), c.rowKept ? 1 : 0) << caseNo;
    EXPECT_NE(sqlite3_get_autocommit(connection->db), 0) << "transaction left open, case " << caseNo;
    const auto errors = log.Errors();
    if (c.errorLine == nullptr) {
      EXPECT_TRUE(errors.empty()) << caseNo << ": " << errors.front();
    } else {
      ASSERT_FALSE(errors.empty()) << caseNo;
      EXPECT_EQ(errors[0].rfind(c.errorLine, 0), 0u) << errors[0];
    }
  }
}

TEST_F(DbTest, ForeignExceptionIsPassedOnAfterTheRollback) {
  EXPECT_THROW((void)connection->RunWrite([&]() -> int {
    connection->ExecOrThrow("INSERT INTO configs(name,value) VALUES('Probe','x')");
    throw 42;
  }),
               int);
  EXPECT_NE(sqlite3_get_autocommit(connection->db), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='Probe'"), 0);
  // The connection is usable for the next write.
  EXPECT_EQ(connection->SaveConfigs({{"DateDow", "2"}}), ResultCode::Ok);
}

TEST_F(DbTest, WriteInsideAnOpenTransactionFailsAndLeavesItOpen) {
  connection->BeginImmediate();
  log.Clear();
  EXPECT_EQ(connection->SaveConfigs({{"DateDow", "2"}}), ResultCode::DatabaseError);
  ASSERT_EQ(log.Errors().size(), 1u);
  EXPECT_EQ(log.Errors()[0],
            "DBError. SQL: BEGIN IMMEDIATE Code: 1. Description: cannot start a transaction within a transaction");
  EXPECT_EQ(sqlite3_get_autocommit(connection->db), 0);
  connection->Rollback();
  EXPECT_THROW(connection->Rollback(), EDatabase);  // no transaction open any more
}

TEST_F(DbTest, FailingCommitGives303AndRollsBack) {
  // A deferred foreign key is checked only by the commit, which then fails
  // and leaves the transaction open unless the runner rolls it back.
  ASSERT_EQ(connection->Exec("PRAGMA foreign_keys=ON"), SQLITE_OK);
  ASSERT_EQ(connection->Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)"), SQLITE_OK);
  ASSERT_EQ(connection->Exec("CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"),
            SQLITE_OK);
  log.Clear();
  EXPECT_EQ(connection->RunWrite([&] {
    connection->ExecOrThrow("UPDATE configs SET value='5' WHERE name='DateDow'");
    connection->ExecOrThrow("INSERT INTO child VALUES(7)");
    return ResultCode::Ok;
  }),
            ResultCode::DatabaseError);
  ASSERT_FALSE(log.Errors().empty());
  EXPECT_EQ(log.Errors()[0].rfind("DBError. SQL: COMMIT TRANSACTION Code: 19.", 0), 0u) << log.Errors()[0];
  EXPECT_NE(sqlite3_get_autocommit(connection->db), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='DateDow' AND value='5'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM child"), 0);
}

// A commit that finds the disk full ends the transaction in SQLite itself:
// the write fails with 303 and its one line, with no failed rollback of ours
// beside it, and once there is room again the next write on the same
// connection goes through.
TEST(FullDisk, AWriteWithoutRoomFailsAloneAndTheNextOneWorksOnceRoomIsFreed) {
  TempDir dir;
  const std::string folder = dir.path() + "small";
  std::filesystem::create_directory(folder);
  const std::string seen = RunOnSmallFileSystem(folder, 4 << 20, [&] {
    LogSink log;
    QuillbookDbConnection connection;
    connection.logCallback = log.Callback();
    connection.templatePath = RefDbPath();
    connection.Open(folder + "/quillbook.db");
    if (!connection.open) return std::string("not opened");
    const auto write = [&] {
      return connection.RunWrite([&] {
        connection.ExecOrThrow("INSERT INTO configs(name, value) VALUES('Probe', zeroblob(200000))");
        return ResultCode::Ok;
      });
    };
    // The first write makes the log's index; the next finds no room for its pages.
    std::string seen = "first: " + std::to_string(write());
    const std::string filler = folder + "/filler";
    WriteFileBytes(filler, std::string(std::filesystem::space(folder).available - 8192, '\0'));
    seen += "; full: " + std::to_string(write());
    for (const std::string& line : log.Errors()) {
      if (line.rfind("DBError", 0) == 0) seen += "; " + line;
    }
    std::filesystem::remove(filler);
    seen += "; room again: " + std::to_string(write());
    seen += ", rows " + std::to_string(connection.QueryInt64("SELECT COUNT(*) FROM configs WHERE name='Probe'"));
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(seen,
            "first: 0; full: 303; DBError. SQL: COMMIT TRANSACTION Code: 13. Description: database or disk is "
            "full; room again: 0, rows 2");
}

TEST_F(DbTest, TryPatternReturnsCodesAndLogsInternalOnes) {
  const struct {
    std::function<void()> read;
    int code;
    const char* errorLine;
  } cases[] = {
      {[] {}, 0, nullptr},
      {[] { throw EQuillbook(ResultCode::AccessDenied); }, 8, nullptr},
      {[] { throw EQuillbook(ResultCode::NoSuchItem); }, 301, "Internal error, code: 301"},
      {[this] { connection->QueryInt64("SELECT x FROM nowhere"); }, 303, "DBError. SQL: SELECT x FROM nowhere"},
      {[] { throw std::runtime_error("boom"); }, 306, "Exception of type "},
  };
  for (const auto& c : cases) {
    log.Clear();
    EXPECT_EQ(connection->RunTry(c.read), c.code);
    const auto errors = log.Errors();
    if (c.errorLine == nullptr) {
      EXPECT_TRUE(errors.empty()) << c.code;
    } else {
      ASSERT_FALSE(errors.empty()) << c.code;  // the line, then the exception report
      EXPECT_EQ(errors[0].rfind(c.errorLine, 0), 0u) << errors[0];
      EXPECT_EQ(errors.back().rfind("Exception of type ", 0), 0u) << errors.back();
    }
  }
}
