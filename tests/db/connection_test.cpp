// The SQL core: scalar queries, the DBError line and the busy handling with two
// real connections on one file.
#include <atomic>
#include <chrono>
#include <thread>

#include "db_test_support.h"

TEST_F(DbTest, ScalarQueries) {
  EXPECT_EQ(connection->QueryInt64("SELECT 42"), 42);
  EXPECT_EQ(connection->QueryInt64("SELECT NULL"), 0);
  EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT 2.5"), 2.5);
  try {
    connection->QueryInt64("SELECT id FROM users WHERE id=999");
    FAIL() << "no exception";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, ResultCode::NoRow);
  }
  for (const char* sql : {"-- only a comment", "   ", "SELECT nothing FROM nowhere"}) {
    EXPECT_THROW(connection->QueryInt64(sql), EDatabase) << sql;
    EXPECT_EQ(connection->lastSql, sql);
  }
}

TEST_F(DbTest, EveryStatementIsTracedBeforeItRuns) {
  log.Clear();
  connection->QueryInt64("SELECT 7");
  EXPECT_EQ(log.AtMost(LOG_TRACE).back(), "SELECT 7");
}

TEST_F(DbTest, DbErrorLineNamesStatementCodeAndMessage) {
  log.Clear();
  EXPECT_NE(connection->Exec("SELECT * FROM nowhere"), SQLITE_OK);
  connection->ReportDbError();
  ASSERT_EQ(log.Errors().size(), 1u);
  EXPECT_EQ(log.Errors()[0], "DBError. SQL: SELECT * FROM nowhere Code: 1. Description: no such table: nowhere");
}

// Statements are kept for the next use of their text: a kept one must
// neither hold the snapshot it read in, nor carry its bindings over, nor
// be shared by two users of the same text at once.
TEST_F(DbTest, KeptStatementsStartAfresh) {
  const std::string ids = "SELECT id FROM users ORDER BY id";
  {
    Statement partly(*connection, ids);
    ASSERT_TRUE(partly.Step());  // left in the middle of its rows
  }
  auto other = OpenConnection();
  other->ExecOrThrow("INSERT INTO users(accessor,name,usr,pwd,manager,email,enabled,notdel) "
                     "VALUES(0,'New','new','',1,'',1,0)");
  std::int64_t last = 0;
  {
    Statement again(*connection, ids);
    while (again.Step()) last = again.ColumnInt64(0);
  }
  EXPECT_EQ(last, other->LastInsertRowId()) << "the kept statement still read its old snapshot";

  const std::string named = "SELECT COUNT(*) FROM users WHERE usr=?";
  {
    Statement bound(*connection, named);
    bound.BindText(1, "new");
    ASSERT_TRUE(bound.Step());
    EXPECT_EQ(bound.ColumnInt64(0), 1);
  }
  {
    Statement unbound(*connection, named);
    ASSERT_TRUE(unbound.Step());
    EXPECT_EQ(unbound.ColumnInt64(0), 0) << "the binding of the last use was kept";
  }

  Statement outer(*connection, ids);
  Statement inner(*connection, ids);
  ASSERT_TRUE(outer.Step());
  ASSERT_TRUE(inner.Step());
  ASSERT_TRUE(inner.Step());
  EXPECT_EQ(outer.ColumnInt64(0), 1);
  EXPECT_GT(inner.ColumnInt64(0), 1);
}

TEST(ConnectionCore, DbErrorLineBeforeAnyStatementHasAnEmptySqlPart) {
  LogSink log;
  QuillbookDbConnection c;
  c.logCallback = log.Callback();
  c.LogDbError();
  ASSERT_EQ(log.Errors().size(), 1u);
  EXPECT_EQ(log.Errors()[0].rfind("DBError. SQL:  Code: ", 0), 0u) << log.Errors()[0];
}

// A lock held for a moment costs a moment: the first tries come soon, the
// later ones at most the longest step apart, and the sleeps end at the limit.
TEST(ConnectionCore, BusyWaitsStartShortAndEndAtTheLimit) {
  const struct {
    int count;
    int longestMs;
    int limitMs;
    int sleepMs;
  } kCases[] = {
      {0, kBusySleepMs, kBusyLimitMs, 1},
      {1, kBusySleepMs, kBusyLimitMs, 2},
      {8, kBusySleepMs, kBusyLimitMs, 25},
      {11, kBusySleepMs, kBusyLimitMs, 100},
      {60, kBusySleepMs, kBusyLimitMs, 100},
      {108, kBusySleepMs, kBusyLimitMs, 72},  // 9928 ms slept before it
      {109, kBusySleepMs, kBusyLimitMs, 0},
      {5, 10, 1000, 10},
      {2, 1, 3, 1},
      {3, 1, 3, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(BusySleepMs(c.count, c.longestMs, c.limitMs), c.sleepMs)
        << c.count << " tries, " << c.longestMs << " ms at most, " << c.limitMs << " ms limit";
  }
  EXPECT_EQ(BusyHandler(nullptr, 109), 0);
  QuillbookDbConnection c;
  c.busySleepMs = 1;
  c.busyLimitMs = 3;
  EXPECT_EQ(BusyHandler(&c, 2), 1);
  EXPECT_EQ(BusyHandler(&c, 3), 0);
}

// One connection holds the write lock; the other waits in the busy handling.
class BusyTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    holder = OpenConnection();
    ASSERT_TRUE(holder->open);
  }
  // The holder keeps the lock for holdMs in another thread, then ends its transaction.
  std::thread HoldLock(const std::string& begin, int holdMs) {
    EXPECT_EQ(holder->Exec(begin), SQLITE_OK);
    return std::thread([this, holdMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      holder->Exec("ROLLBACK TRANSACTION");
    });
  }
  std::unique_ptr<QuillbookDbConnection> holder;
};

TEST_F(BusyTest, WriteSucceedsAfterTheHolderLetsGo) {
  auto waiter = OpenConnection(20, 5000);
  waiter->currentUser = &admin;
  std::thread release = HoldLock("BEGIN IMMEDIATE", 300);
  EXPECT_EQ(waiter->SaveConfigs({{"DateDow", "3"}}), ResultCode::Ok);
  release.join();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='DateDow' AND value='3'"), 1);
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(BusyTest, WriteFailsWithTheDbErrorLineWhenTheLockOutlastsTheLimit) {
  auto waiter = OpenConnection(20, 200);
  waiter->currentUser = &admin;
  log.Clear();
  // Held far longer than the waiter's 200 ms, so a waiter that ignored its
  // limit would still be waiting well after a busy machine's delays.
  std::thread release = HoldLock("BEGIN IMMEDIATE", 4000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter->SaveConfigs({{"DateDow", "3"}}), ResultCode::DatabaseError);
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_GE(waited, std::chrono::milliseconds(180));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  ASSERT_EQ(log.Errors().size(), 1u);
  EXPECT_EQ(log.Errors()[0], "DBError. SQL: BEGIN IMMEDIATE Code: 5. Description: database is locked");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='DateDow' AND value='3'"), 0);
}

// A program that writes in short transactions back to back takes the write
// lock again moments after it lets it go, and a write that meets its lock
// must try again within such a moment. Here the moment comes 50 ms after
// the write began to wait and lasts a tenth of a second, and the busy limit
// is shortened to 400 ms: tries 25 ms apart find it, where tries a fifth of
// a second apart both fall into the holds around it.
TEST_F(BusyTest, WriteTakesTheMomentAnotherLetsTheLockGo) {
  auto waiter = OpenConnection();
  waiter->busyLimitMs = 400;
  waiter->currentUser = &admin;
  ASSERT_EQ(holder->Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // The write begins once the holder's thread runs, so that a late start of
  // that thread on a busy machine cannot use up the waiter's limit.
  std::atomic<bool> running{false};
  std::thread again([this, &running] {
    running = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder->Exec("ROLLBACK TRANSACTION");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Waits its turn where the waiter has the lock now.
    ASSERT_EQ(holder->Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    holder->Exec("ROLLBACK TRANSACTION");
  });
  while (!running) std::this_thread::yield();
  EXPECT_EQ(waiter->SaveConfigs({{"DateDow", "3"}}), ResultCode::Ok);
  again.join();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='DateDow' AND value='3'"), 1);
}

TEST_F(BusyTest, ReadRetriesItsStepUntilTheExclusiveLockIsGone) {
  // In WAL mode no writer keeps a reader out; a copy in rollback mode still
  // can, which is what another program's file may be.
  const std::string path = dir.path() + "rollback.db";
  ASSERT_TRUE(connection->BackupToFile(path));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  auto holdExclusive = [other](int holdMs) {
    EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    return std::thread([other, holdMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    });
  };
  auto openReader = [&](int sleepMs, int limitMs) {
    auto reader = std::make_unique<QuillbookDbConnection>();
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &reader->db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    reader->open = true;
    reader->busySleepMs = sleepMs;
    reader->busyLimitMs = limitMs;
    sqlite3_busy_handler(reader->db, BusyHandler, reader.get());
    // The schema is read now: only the step is retried, not the prepare.
    EXPECT_EQ(reader->QueryInt64("SELECT COUNT(*) FROM users"), 2);
    return reader;
  };
  // Each step waits up to 60 ms in the busy handler, and the step is retried
  // until 60 ms of retry sleeps: about 0.2 s in all, far below the hold time
  // even on a busy machine.
  {
    auto reader = openReader(20, 60);
    std::thread release = holdExclusive(4000);
    EXPECT_THROW(reader->QueryInt64("SELECT COUNT(*) FROM users"), EDatabase);
    release.join();
  }
  auto patient = openReader(20, 1500);
  std::thread release = holdExclusive(2000);
  // The busy handler gives up after 1.5 s; the retry of the step, which may
  // wait 1.5 s more, then succeeds.
  EXPECT_EQ(patient->QueryInt64("SELECT COUNT(*) FROM users"), 2);
  release.join();
  sqlite3_close(other);
}
