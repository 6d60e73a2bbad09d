// The decisions of the front door's limits without sockets: which
// connection gives way at a cap, which bodies go when their memory is over
// budget, deadlines and rates; how a request frames its body; and the body
// buffer that grows as bytes arrive.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/http/body_buffer.h"
#include "platform/http/body_framing.h"
#include "platform/http/connection_table.h"

namespace {

using Clock = ConnectionTable::Clock;
using std::chrono::seconds;

// A table whose connections are the numbers 1, 2, ... (their ids and their
// sockets); dropped ones are recorded.
class TableTest : public ::testing::Test {
 protected:
  void Make(HttpServerOptions options) {
    table_ = std::make_unique<ConnectionTable>(options, [this](int fd) { dropped_.insert(fd); });
  }
  static ConnectionTable::Id Id(int n) { return reinterpret_cast<ConnectionTable::Id>(static_cast<intptr_t>(n)); }
  bool Open(int n, const char* address, int at) { return table_->Open(Id(n), n, address, T(at)); }
  static Clock::time_point T(int s) { return Clock::time_point() + seconds(1000 + s); }

  std::unique_ptr<ConnectionTable> table_;
  std::set<int> dropped_;
};

TEST_F(TableTest, AtACapTheLongestIdleGivesWayThenTheSlowestHeadThenTheNewcomerIsRefused) {
  HttpServerOptions options;
  options.max_connections_per_address = 3;
  options.max_connections = 5;
  Make(options);
  ASSERT_TRUE(Open(1, "a", 0));
  ASSERT_TRUE(Open(2, "a", 1));
  ASSERT_TRUE(Open(3, "a", 2));
  table_->HeadStarted(Id(1), T(3));  // a head still arriving
  table_->BodyStarted(Id(2), T(3));  // a body arriving: never made to give way
  // 3 waits for a request: the newcomer takes its place.
  EXPECT_TRUE(Open(4, "a", 4));
  EXPECT_EQ(dropped_, std::set<int>({3}));
  table_->Serving(Id(4));
  // No one waits: the head that started first goes.
  EXPECT_TRUE(Open(5, "a", 5));
  EXPECT_EQ(dropped_, std::set<int>({1, 3}));
  table_->BodyStarted(Id(5), T(6));
  // Every connection of the address is busy: the newcomer is refused.
  EXPECT_FALSE(Open(6, "a", 7));
  EXPECT_EQ(dropped_, std::set<int>({1, 3, 6}));
  // Other addresses are not touched by that cap; at the total cap the
  // longest idle of any address goes.
  EXPECT_TRUE(Open(7, "b", 8));
  EXPECT_TRUE(Open(8, "c", 9));
  EXPECT_TRUE(Open(9, "d", 10));
  EXPECT_EQ(dropped_, std::set<int>({1, 3, 6, 7}));
  EXPECT_EQ(table_->OpenCount(), 5u);
  // A dropped connection that closes, and one that closes by itself, free
  // their places.
  table_->Close(Id(7));
  table_->Close(Id(8));
  EXPECT_TRUE(Open(10, "b", 11));
  EXPECT_EQ(table_->OpenCount(), 5u);
  EXPECT_EQ(dropped_.size(), 4u);
}

TEST_F(TableTest, OverTheBodyBudgetTheStalestBodiesGoThenTheRequestIsRefused) {
  HttpServerOptions options;
  options.body_budget_bytes = 100;
  Make(options);
  for (int n : {1, 2, 3}) {
    ASSERT_TRUE(Open(n, "a", 0));
    table_->BodyStarted(Id(n), T(0));
  }
  EXPECT_TRUE(table_->BodyArrived(Id(1), 60, 60, T(1)));
  EXPECT_TRUE(table_->BodyArrived(Id(2), 30, 30, T(2)));
  EXPECT_TRUE(table_->BodyArrived(Id(3), 5, 5, T(3)));
  table_->BodyArrived(Id(1), 0, 60, T(4));  // 1 moved last
  EXPECT_TRUE(table_->BodyArrived(Id(3), 5, 10, T(5)));
  EXPECT_TRUE(dropped_.empty());
  // 3 needs 40 more: 2 moved least recently and goes; 1 stays.
  EXPECT_TRUE(table_->BodyArrived(Id(3), 40, 40, T(6)));
  EXPECT_EQ(dropped_, std::set<int>({2}));
  EXPECT_EQ(table_->BodyBytes(), 100u);
  // A body that alone is over the budget is refused and keeps what it had.
  table_->Serving(Id(1));  // a body in its handler does not give way
  EXPECT_FALSE(table_->BodyArrived(Id(3), 50, 90, T(7)));
  EXPECT_EQ(dropped_, std::set<int>({2}));
  EXPECT_EQ(table_->BodyBytes(), 100u);
  table_->RequestDone(Id(1), T(8));
  table_->Close(Id(3));
  EXPECT_EQ(table_->BodyBytes(), 0u);
}

TEST_F(TableTest, HeadsHaveADeadlineAndBodiesAMinimumRate) {
  HttpServerOptions options;
  options.head_deadline = seconds(10);
  options.body_min_bytes_per_second = 100;
  options.body_rate_window = seconds(10);
  Make(options);
  Open(1, "a", 0);  // never sends
  Open(2, "a", 0);  // sends its request line, then nothing
  table_->HeadStarted(Id(2), T(5));
  Open(3, "a", 0);  // a body at 150 bytes a second, then at 1
  table_->BodyStarted(Id(3), T(0));
  table_->BodyArrived(Id(3), 1500, 1500, T(9));
  Open(4, "a", 0);  // in its handler for a long time
  table_->BodyStarted(Id(4), T(0));
  table_->Serving(Id(4));
  Open(5, "a", 0);  // a finished request: its next head is due from then
  table_->Serving(Id(5));
  table_->RequestDone(Id(5), T(10));

  table_->Tick(T(9));
  EXPECT_TRUE(dropped_.empty());
  table_->Tick(T(10));
  EXPECT_EQ(dropped_, std::set<int>({1, 2}));
  table_->BodyArrived(Id(3), 10, 1510, T(15));
  table_->Tick(T(19));
  EXPECT_EQ(dropped_, std::set<int>({1, 2}));
  table_->Tick(T(20));
  EXPECT_EQ(dropped_, std::set<int>({1, 2, 3, 5}));
  table_->Tick(T(600));
  EXPECT_EQ(dropped_.count(4), 0u);
}

TEST(BodyFramingTest, OneWayToEndTheBodyOrARefusal) {
  using V = BodyFraming::Verdict;
  struct Case {
    HttpRequest::HeaderList headers;
    V verdict;
    std::optional<uint64_t> length;
  } cases[] = {
      {{}, V::Ok, std::nullopt},
      {{{"Content-Length", "5"}}, V::Ok, 5},
      {{{"content-length", "5"}, {"Content-Length", "5"}}, V::Ok, 5},
      {{{"Transfer-Encoding", "Chunked"}}, V::Ok, std::nullopt},
      {{{"Content-Length", "5"}, {"Content-Length", "6"}}, V::Invalid, std::nullopt},
      {{{"Content-Length", "5, 6"}}, V::Invalid, std::nullopt},
      {{{"Content-Length", "-1"}}, V::Invalid, std::nullopt},
      {{{"Content-Length", ""}}, V::Invalid, std::nullopt},
      {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, V::Invalid, std::nullopt},
      {{{"Transfer-Encoding", "gzip"}}, V::Invalid, std::nullopt},
      {{{"Transfer-Encoding", "chunked, gzip"}}, V::Invalid, std::nullopt},
      {{{"Transfer-Encoding", "gzip, chunked"}}, V::UnknownCoding, std::nullopt},
      {{{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, V::UnknownCoding, std::nullopt},
      {{{"Content-Length", "1001"}}, V::TooLarge, std::nullopt},
      {{{"Content-Length", "99999999999999999999999"}}, V::TooLarge, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string what = c.headers.empty() ? "none" : c.headers[0].first + ": " + c.headers[0].second;
    const BodyFraming framing = FramingOf(c.headers, 1000);
    EXPECT_EQ(framing.verdict, c.verdict) << what;
    EXPECT_EQ(framing.length, c.length) << what;
  }
}

TEST(BodyBufferTest, GrowsAsBytesArriveUpToTheDeclaredLengthAndKeepsThemWhole) {
  std::string expected;
  BodyBuffer body;
  const size_t declared = 300 * 1000;
  for (int i = 0; expected.size() < declared; ++i) {
    const std::string piece(std::min<size_t>(7000, declared - expected.size()), static_cast<char>('a' + i % 26));
    const size_t capacity = body.CapacityFor(piece.size(), declared);
    body.Append(piece, declared);
    expected += piece;
    EXPECT_EQ(body.Capacity(), capacity);
    EXPECT_GE(body.Capacity(), expected.size());
    // Never much beyond what has arrived, nor beyond the declared length.
    EXPECT_LE(body.Capacity(), std::max<size_t>(2 * expected.size(), 4096));
    EXPECT_LE(body.Capacity(), declared + 4096);
  }
  BodyBuffer moved = std::move(body);
  EXPECT_EQ(moved.View(), expected);
  EXPECT_EQ(body.Size(), 0u);
  moved.Clear();
  EXPECT_EQ(moved.View(), "");
  EXPECT_LE(moved.Capacity(), 15u);  // at most what a string holds in itself
}

}  // namespace
