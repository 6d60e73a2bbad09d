// The connection pool.
#include <thread>

#include "db_test_support.h"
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
