// The connection pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <thread>

#include "db_test_support.h"
#include "common/text.h"
#include "service/db/pool.h"

namespace {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool.logCallback = log.Callback();
    pool.SetTemplatePath(RefDbPath());
    pool.SetPath(dir.path() + "quillbook.db");
  }
  TempDir dir;
  LogSink log;
  QuillbookDbPool pool;
};

}  // namespace

TEST_F(PoolTest, HandsOutFreeConnectionsFirstInListOrder) {
  QuillbookDbConnection* first = nullptr;
  QuillbookDbConnection* second = nullptr;
  std::thread a([&] { first = pool.Acquire(); });
  std::thread b([&] { second = pool.Acquire(); });
  a.join();
  b.join();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->open && second->open);
  pool.Release(second);
  pool.Release(first);
  QuillbookDbConnection* again = pool.Acquire();
  EXPECT_TRUE(again == first || again == second);
  QuillbookDbConnection* other = pool.Acquire();
  EXPECT_NE(again, other);
  EXPECT_TRUE(other == first || other == second);
  // A connection that is not pooled changes nothing.
  QuillbookDbConnection stranger;
  pool.Release(&stranger);
  EXPECT_NE(pool.Acquire(), again);
}

TEST_F(PoolTest, ReleasedConnectionForgetsItsUserAndInternalMode) {
  User user = TemplateAdmin();
  QuillbookDbConnection* c = pool.Acquire();
  EXPECT_EQ(c->logCallback != nullptr, true);
  c->currentUser = &user;
  c->internal = true;
  pool.Release(c);
  QuillbookDbConnection* next = pool.Acquire();
  ASSERT_EQ(next, c);
  EXPECT_EQ(next->currentUser, nullptr);
  EXPECT_FALSE(next->internal);
  EXPECT_FALSE(next->HasSystemRight(1, 0x1));
}

TEST_F(PoolTest, FailedOpenIsNotPooledAndIsRetried) {
  pool.SetTemplatePath(dir.path() + "missing-ref.db");
  EXPECT_THROW(pool.Acquire(), EDatabase);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "quillbook.db"));
  EXPECT_FALSE(log.Errors().empty());
  pool.SetTemplatePath(RefDbPath());
  QuillbookDbConnection* c = pool.Acquire();
  ASSERT_TRUE(c->open);
  EXPECT_EQ(c->QueryInt64("SELECT COUNT(*) FROM users"), 2);
}

TEST_F(PoolTest, GuardGivesTheConnectionBack) {
  QuillbookDbConnection* held = nullptr;
  {
    PooledConnection c(pool);
    held = c.get();
    EXPECT_EQ(c->QueryInt64("SELECT 1"), 1);
  }
  EXPECT_EQ(pool.Acquire(), held);
}

TEST_F(PoolTest, KeepsNoMoreConnectionsThanWereHandedOutAtOnceAndTheFreeOnesKept) {
  QuillbookDbConnection* taken[4];
  for (auto& c : taken) c = pool.Acquire();
  for (int i = 0; i < 3; ++i) pool.Release(taken[i]);
  // Four were handed out at once since the start: all of them may be needed.
  EXPECT_EQ(pool.CloseSurplus(0), 0u);
  EXPECT_EQ(pool.Open(), 4u);
  // Since then at most one at once: of the free ones only the last given back stays.
  EXPECT_EQ(pool.CloseSurplus(1), 2u);
  EXPECT_EQ(pool.Open(), 2u);
  EXPECT_EQ(pool.Busy(), 1u);
  EXPECT_EQ(pool.Acquire(), taken[2]);
  EXPECT_EQ(taken[3]->QueryInt64("SELECT COUNT(*) FROM users"), 2);
  pool.Release(taken[3]);
  pool.Release(taken[2]);
  // A connection still handed out is never closed.
  QuillbookDbConnection* held = pool.Acquire();
  EXPECT_EQ(pool.CloseSurplus(0), 0u);
  EXPECT_EQ(pool.CloseSurplus(0), 1u);
  EXPECT_EQ(pool.Open(), 1u);
  EXPECT_TRUE(held->open);
  pool.Release(held);
  EXPECT_EQ(pool.CloseSurplus(0), 0u);
  EXPECT_EQ(pool.CloseSurplus(0), 1u);
  EXPECT_EQ(pool.Open(), 0u);
  EXPECT_TRUE(pool.Acquire()->open);
}

TEST_F(PoolTest, GuardHoldsNoConnectionWhileItWaitsAndTakesOneAfter) {
  User user = TemplateAdmin();
  PooledConnection held(pool);
  held->currentUser = &user;
  held->internal = true;
  held.ReleaseWhile([&] {
    EXPECT_EQ(held.get(), nullptr);
    EXPECT_EQ(pool.Busy(), 0u);
  });
  ASSERT_NE(held.get(), nullptr);
  EXPECT_EQ(pool.Busy(), 1u);
  EXPECT_EQ(held->currentUser, &user);
  EXPECT_TRUE(held->internal);
  // A failing wait still ends with a connection held, and its exception passes.
  EXPECT_THROW(held.ReleaseWhile([] { throw std::runtime_error("wait failed"); }), std::runtime_error);
  ASSERT_NE(held.get(), nullptr);
  EXPECT_EQ(held->currentUser, &user);
  EXPECT_EQ(held->QueryInt64("SELECT 1"), 1);
  EXPECT_EQ(pool.Busy(), 1u);
}

// The stop interrupts the pool: a write waiting for a lock that another
// program holds gives up and a long query ends, and neither changes
// anything. Their waits are far longer than any test runs.
TEST_F(PoolTest, AnInterruptedPoolGivesUpLockWaitsAndLongQueriesChangingNothing) {
  pool.busySleepMs = 20;
  pool.busyLimitMs = 3600 * 1000;
  PooledConnection writer(pool);
  PooledConnection reader(pool);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "quillbook.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  int writeResult = ResultCode::Ok;
  std::uint64_t committed = 1;
  std::thread write([&] {
    const std::uint64_t before = WritesCommittedOnThisThread();
    writeResult = writer->RunWrite([&] {
      writer->ExecOrThrow("INSERT INTO configs(name, value) VALUES('interrupted', 'x')");
      return 0;
    });
    committed = WritesCommittedOnThisThread() - before;
  });
  int queryCode = SQLITE_OK;
  std::thread query([&] {
    try {
      reader->QueryInt64(
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) "
          "SELECT COUNT(*) FROM c");
    } catch (const EDatabase& e) {
      queryCode = e.code;
    }
  });
  pool.Interrupt();
  write.join();
  query.join();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(writeResult, ResultCode::DatabaseError);
  EXPECT_EQ(committed, 0u);
  EXPECT_EQ(queryCode, SQLITE_INTERRUPT);
  EXPECT_EQ(reader->QueryInt64("SELECT COUNT(*) FROM configs WHERE name = 'interrupted'"), 0);
}

// Once the stop has interrupted the pool, a request that finds no free
// connection opens none (opens take turns, each a moment long, and a crowd
// of them would outlast the stop): it is turned away as the stop's, with
// nothing logged as a database that cannot be opened. A free connection is
// still handed out.
TEST_F(PoolTest, NoConnectionOpensOnceTheStopInterruptedThePool) {
  pool.Release(pool.Acquire());  // the file exists
  QuillbookDbConnection* first = pool.Acquire();
  pool.Interrupt();
  EXPECT_THROW(pool.Acquire(), EInterrupted);
  EXPECT_EQ(pool.Open(), 1u);
  EXPECT_EQ(pool.Busy(), 1u);
  pool.Release(first);
  EXPECT_EQ(pool.Acquire(), first);
  pool.Release(first);
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
}

// A new connection's open checks the schema and may write (here a default
// setting is missing), so it can wait for another program's write lock; a
// request that finds a free connection meanwhile, and one that gives its
// connection back, do not wait with it.
TEST_F(PoolTest, AConnectionThatOpensHoldsUpNoOtherRequest) {
  pool.busySleepMs = 20;
  pool.busyLimitMs = 3600 * 1000;
  QuillbookDbConnection* first = pool.Acquire();
  first->ExecOrThrow("DELETE FROM configs WHERE name='TimeCostF'");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "quillbook.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::atomic<bool> opened{false};
  std::thread opening([&] {
    pool.Release(pool.Acquire());
    opened = true;
  });
  std::promise<void> done;
  std::thread request([&] {
    while (pool.Busy() < 2 && !opened) std::this_thread::yield();  // the second one is opening
    pool.Release(first);
    QuillbookDbConnection* again = pool.Acquire();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->QueryInt64("SELECT 1"), 1);
    pool.Release(again);
    done.set_value();
  });
  // Only a guard against hanging for the lock's hour: the request needs
  // none of it.
  const bool served = done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  request.join();
  opening.join();
  EXPECT_TRUE(served) << "a request waited for another's open";
  EXPECT_EQ(pool.Busy(), 0u);
  EXPECT_EQ(pool.Open(), 2u);
}

// Beside another program that holds the write lock, an opening with nothing
// to write opens without waiting for it; one that must write (a default
// setting missing) fails when the lock outlasts the busy limit, and says
// why in its message, which is all the report of the request shows.
TEST_F(PoolTest, AnOpeningWithNothingToWriteTakesNoWriteLock) {
  pool.busySleepMs = 10;
  pool.busyLimitMs = 100;
  const struct {
    const char* what;
    const char* upkeep;  // made due before the other program's lock
    const char* seen;
  } kCases[] = {
      {"nothing to write", "SELECT 1", "opened"},
      {"a default setting missing", "DELETE FROM configs WHERE name='TimeCostF'",
       "cannot open the database $: database is locked"},
  };
  for (const auto& c : kCases) {
    QuillbookDbPool fresh;
    fresh.busySleepMs = pool.busySleepMs;
    fresh.busyLimitMs = pool.busyLimitMs;
    fresh.logCallback = log.Callback();
    fresh.SetTemplatePath(RefDbPath());
    const std::string path = dir.path() + "beside-" + std::to_string(&c - kCases) + ".db";
    fresh.SetPath(path);
    QuillbookDbConnection* first = fresh.Acquire();  // held: the next one opens anew
    first->ExecOrThrow(c.upkeep);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO configs(name,value) VALUES('x','y')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::string seen;
    try {
      QuillbookDbConnection* second = fresh.Acquire();
      seen = second->QueryInt64("SELECT COUNT(*) FROM users") == 2 ? "opened" : "opened without the users";
      fresh.Release(second);
    } catch (const EOpenFailed& e) {
      seen = e.what();
    }
    fresh.Release(first);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(seen, ReplaceAll(c.seen, "$", path)) << c.what;
  }
}

// Where nothing needs upkeep, the switch to the write-ahead log is an
// opening's first write: beside another program that holds the write lock
// of a file it switched back to rollback-journal mode, the switch fails when
// the lock outlasts the busy limit. That opening fails as any other does:
// with SQLite's words, logged, and no connection kept.
TEST_F(PoolTest, AFailedSwitchToTheLogFailsTheOpeningWithWhy) {
  pool.busySleepMs = 10;
  pool.busyLimitMs = 100;
  const std::string path = dir.path() + "quillbook.db";
  QuillbookDbConnection* first = pool.Acquire();  // held: the next one opens anew
  first->ExecOrThrow("PRAGMA journal_mode=DELETE");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO configs(name,value) VALUES('x','y')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  log.Clear();
  std::string seen = "opened";
  QuillbookDbConnection::Failure failure;
  try {
    pool.Release(pool.Acquire());
  } catch (const EOpenFailed& e) {
    seen = e.what();
    failure = e.failure;
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(seen, "cannot open the database " + path + ": database is locked");
  EXPECT_EQ(failure.code & 0xff, SQLITE_BUSY);
  EXPECT_EQ(log.Errors(),
            std::vector<std::string>{"DBError. SQL: PRAGMA journal_mode=WAL Code: 5. Description: database is locked"});
  EXPECT_EQ(pool.Open(), 1u);
  EXPECT_EQ(pool.Busy(), 1u);
  pool.Release(first);
}
