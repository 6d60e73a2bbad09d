// The benchmark's parts on a small database: the generator's shape and
// consistency, one in-process scenario, and one HTTP scenario against the
// staged service with wrk.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bench/bench_generator.h"
#include "bench/bench_runner.h"
#include "bench/bench_service.h"
#include "common/log_support.h"
#include "service/db/connection.h"
#include "service/db/pool.h"
#include "tests/common/temp_dir.h"

namespace {

constexpr std::int64_t kYesterday = 46000;  // a Sunday: the last booked day is the Friday before

class BenchSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path() + "bench.db";
    facts = GenerateBenchDatabase(path, PLANDORU_REF_DB, BenchShape::Small(), kYesterday);
  }
  // The staged service (make test stages it before it runs the tests).
  static std::string Stage() {
    const char* given = std::getenv("PLANDORU_STAGE");
    return given != nullptr ? given : PLANDORU_STAGE_DIR;
  }
  TempDir dir;
  std::string path;
  BenchFacts facts;
};

}  // namespace

TEST_F(BenchSmokeTest, GeneratorWritesItsShapeWithConsistentTotals) {
  const BenchShape shape = BenchShape::Small();
  EXPECT_EQ(facts.users, shape.groups * shape.usersPerGroup);
  EXPECT_EQ(facts.projects, shape.projects);
  EXPECT_GT(facts.timeEntries, 0);
  EXPECT_GT(facts.costEntries, 0);
  EXPECT_LT(facts.costEntries, facts.timeEntries / 5);

  int errors = 0;
  QuillbookDbConnection db;
  db.logCallback = [&](int level, const std::string&) { errors += level <= LOG_ERROR ? 1 : 0; };
  db.Open(path);
  ASSERT_TRUE(db.open);
  // Weekdays only (day 1 is a Sunday), quarter hours, none after yesterday.
  EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM spendings WHERE (CAST(date AS INTEGER) % 7) IN (0,1)"), 0);
  EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM spendings WHERE spendingtype=1 AND amount*4<>CAST(amount*4 AS INTEGER)"),
            0);
  EXPECT_LE(db.QueryInt64("SELECT MAX(date) FROM spendings"), kYesterday);
  EXPECT_EQ(db.QueryInt64("SELECT MAX(depth) FROM (WITH RECURSIVE t(id,depth) AS (SELECT 1,0 UNION ALL "
                          "SELECT p.id,t.depth+1 FROM projects p JOIN t ON p.super=t.id) SELECT depth FROM t)"),
            5);
  db.ExecOrThrow("BEGIN");
  db.CheckConsistency(false, true);
  db.ExecOrThrow("ROLLBACK");
  EXPECT_EQ(errors, 0);

  // The same seed makes the same database.
  const std::string again = dir.path() + "again.db";
  GenerateBenchDatabase(again, PLANDORU_REF_DB, BenchShape::Small(), kYesterday);
  QuillbookDbConnection other;
  other.Open(again);
  const char* fingerprint = "SELECT COUNT(*)*1000003 + CAST(SUM(amount*4) AS INTEGER) + SUM(project*user) FROM spendings";
  EXPECT_EQ(other.QueryInt64(fingerprint), db.QueryInt64(fingerprint));
}

TEST_F(BenchSmokeTest, AnInProcessScenarioRunsWithoutErrors) {
  QuillbookDbPool pool;
  pool.SetPath(path);
  pool.SetTemplatePath(PLANDORU_REF_DB);
  BenchContext context = LoadContext(pool, facts);
  ASSERT_FALSE(context.users.empty());
  InProcessScenario week = InProcessScenarios(true).front();
  week.threads = 2;
  const BenchResult result = RunInProcess(context, week);
  EXPECT_EQ(result.calls, 2 * week.callsPerThread);
  EXPECT_EQ(result.errors, 0);
  EXPECT_GT(result.rows, 0);
  EXPECT_GT(result.p99Ms, 0);
}

TEST_F(BenchSmokeTest, AnHttpScenarioRunsAgainstTheStagedService) {
  const std::string stage = Stage();
  ASSERT_TRUE(std::filesystem::exists(stage + "/bin/PlandoruService")) << "no staged service in " << stage;
  BenchService service(stage, dir.path() + "work", path);
  ASSERT_TRUE(service.Start());
  const std::string cookie = service.Login("u1", "bench");
  ASSERT_FALSE(cookie.empty());
  const BenchResult result = RunWrk(service, cookie, "/", 1, 1);
  EXPECT_GT(result.calls, 0) << result.note;
  EXPECT_EQ(result.errors, 0);
  EXPECT_GT(result.medianMs, 0);
}

// A flood's clients on other loopback addresses hold ports of their own,
// which the service, listening on all addresses, cannot share: a start that
// finds its port so taken moves to another one.
TEST_F(BenchSmokeTest, TheServiceStartsWhenItsPortIsTakenOnAnotherLoopbackAddress) {
  ASSERT_TRUE(std::filesystem::exists(Stage() + "/bin/PlandoruService")) << "no staged service in " << Stage();
  BenchService service(Stage(), dir.path() + "work", path);
  const int taken = service.Port();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl((127u << 24) | 2);
  address.sin_port = htons(static_cast<uint16_t>(taken));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(service.Start());
  EXPECT_NE(service.Port(), taken);
  EXPECT_FALSE(service.Login("u1", "bench").empty());
  ::close(holder);
}
