// The first-time set-up action through the real dispatcher, where a second
// pooled connection still holds the settings of before the set-up.
#include <gtest/gtest.h>

#include "service/db/connection.h"
#include "service/db/pool.h"
#include "tests/web/web_test_support.h"

namespace {

class InitActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(env.dir.path() + "stdata");
    std::filesystem::copy_file(PLANDORU_SAMPLE_SQL, env.dir.path() + "stdata/sampledata.sql");
  }
  std::int64_t Count(const std::string& sql) {
    PooledConnection connection(*env.module->pool);
    return connection->QueryInt64(sql);
  }
  WebEnvironment env;
  Browser admin{env};
};

TEST_F(InitActionTest, AStaleConnectionDoesNotLoadTheSampleDataAgain) {
  ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
  {
    // Keeps the first connection busy: the page is shown on a second one,
    // which keeps the settings of the first-time state in its cache.
    PooledConnection busy(*env.module->pool);
    ASSERT_TRUE(Has(admin.Get("/").body, "First-time set-up"));
  }
  const Answer done = admin.Post("act=init&sample=0");
  ASSERT_EQ(done.status, 303);
  EXPECT_EQ(Count("SELECT value FROM configs WHERE name='InitDone'"), 1);

  PooledConnection busy(*env.module->pool);
  const Answer again = admin.Post("act=init&sample=1");
  ASSERT_EQ(again.status, 303);
  EXPECT_TRUE(Has(again.location, "sample=1")) << again.location;  // the action did not run
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users"), 2);
  EXPECT_FALSE(Has(admin.Follow(again).body, "msgbox_ERR"));
}

TEST_F(InitActionTest, LoadsTheSampleDataOfTheInstallation) {
  ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
  const Answer done = admin.Post("act=init&page=project_list");
  ASSERT_EQ(done.status, 303);
  EXPECT_FALSE(Has(done.location, "sample")) << done.location;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users"), 12);
  EXPECT_EQ(Count("SELECT value FROM configs WHERE name='InitDone'"), 1);
  const Answer page = admin.Follow(done);
  EXPECT_FALSE(Has(page.body, "First-time set-up"));
  EXPECT_FALSE(Has(page.body, "msgbox_"));
}

}  // namespace
