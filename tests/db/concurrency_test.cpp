// Pages and writers side by side on one database file: snapshots that do not
// wait for writers, writers that wait their turn instead of failing busy.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "db_test_support.h"

namespace {

class ConcurrencyTest : public DbTest {
 protected:
  // SQLite's own busy wait is cut to 50 ms: whatever still had to wait for
  // the write lock in SQLite would fail here with 303.
  std::unique_ptr<QuillbookDbConnection> Quick() {
    auto c = OpenConnection(10, 50);
    c->currentUser = &admin;
    return c;
  }
  std::int64_t Markers(QuillbookDbConnection& c) {
    return c.QueryInt64("SELECT COUNT(*) FROM configs WHERE name LIKE 'Marker%'");
  }
};

}  // namespace

TEST_F(ConcurrencyTest, APageHoldingItsSnapshotNeitherBlocksNorSeesOthers) {
  auto first = Quick();
  auto second = Quick();
  auto writer = Quick();
  Gate inside;
  Gate othersDone;
  std::int64_t before = -1;
  std::int64_t after = -1;
  std::future<int> firstPage = std::async(std::launch::async, [&] {
    return first->RunRead([&] {
      before = Markers(*first);
      inside.Open();
      othersDone.Wait();
      after = Markers(*first);
    });
  });
  inside.Wait();
  // While the first page holds its read transaction, a second page runs to
  // its end and a write commits.
  std::int64_t seenBySecond = -1;
  EXPECT_EQ(second->RunRead([&] { seenBySecond = Markers(*second); }), ResultCode::Ok);
  EXPECT_EQ(writer->SaveConfigs({{"Marker1", "x"}}), ResultCode::Ok);
  othersDone.Open();
  EXPECT_EQ(firstPage.get(), ResultCode::Ok);
  EXPECT_EQ(seenBySecond, 0);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 0) << "the first page reads one snapshot from its start to its end";
  EXPECT_EQ(Markers(*first), 1);
  EXPECT_NE(sqlite3_get_autocommit(first->db), 0);
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
}

TEST_F(ConcurrencyTest, WritersQueuedBehindALongWriteAllSucceed) {
  auto holder = Quick();
  Gate holding;
  std::future<int> longWrite = std::async(std::launch::async, [&] {
    return holder->RunWrite([&] {
      holder->ExecOrThrow("INSERT INTO configs(name,value) VALUES('Marker0','x')");
      holding.Open();
      // Far beyond the 50 ms that SQLite's busy wait would allow the others.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return ResultCode::Ok;
    });
  });
  holding.Wait();
  std::vector<std::unique_ptr<QuillbookDbConnection>> writers;
  for (int i = 0; i < 4; ++i) writers.push_back(Quick());
  std::vector<std::future<int>> queued;
  for (int i = 0; i < 4; ++i) {
    queued.push_back(std::async(std::launch::async, [&, i] {
      return writers[i]->SaveConfigs({{"Marker" + std::to_string(i + 1), "x"}});
    }));
  }
  EXPECT_EQ(longWrite.get(), ResultCode::Ok);
  for (auto& each : queued) EXPECT_EQ(each.get(), ResultCode::Ok);
  EXPECT_EQ(Markers(*connection), 5);
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
}

TEST_F(ConcurrencyTest, APageThatWritesGoesThroughTheWriteRunnerAndSeesItsWrite) {
  auto page = Quick();
  std::int64_t seenAfterWrite = -1;
  int written = -1;
  EXPECT_EQ(page->RunRead([&] {
    written = page->SaveConfigs({{"Marker1", "x"}});
    seenAfterWrite = Markers(*page);
    // The page's caches are those of its new snapshot.
    EXPECT_EQ(page->configs.count("Marker1"), 1u);
  }),
            ResultCode::Ok);
  EXPECT_EQ(written, ResultCode::Ok);
  EXPECT_EQ(seenAfterWrite, 1);
  EXPECT_NE(sqlite3_get_autocommit(page->db), 0);
  EXPECT_EQ(Markers(*connection), 1);
}
