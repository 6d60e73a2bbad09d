// The decisions of the front door's limits without sockets: which
// connection gives way at a cap, which bodies go when their memory is over
// budget, deadlines and rates; how a request frames its body; and the body
// buffer that grows as bytes arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/body_buffer.h"
#include "platform/http/body_framing.h"
#include "platform/http/client_address.h"
#include "platform/http/connection_table.h"
#include "platform/http/worker_lanes.h"

namespace {

using Clock = ConnectionTable::Clock;
using std::chrono::seconds;

// A table whose connections are the numbers 1, 2, ... (their ids and their
// sockets); dropped ones are recorded.
class TableTest : public ::testing::Test {
 protected:
  using Admission = ConnectionTable::Admission;
  using Verdict = ConnectionTable::Verdict;
  using Start = ConnectionTable::Start;
  using Entrance = ConnectionTable::Entrance;
  void Make(HttpServerOptions options) {
    table_ = std::make_unique<ConnectionTable>(
        options,
        [this](ConnectionTable::Id, int fd, ConnectionTable::Ending ending) {
          dropped_.insert(fd);
          if (ending == ConnectionTable::Ending::TellBusy) told_.insert(fd);
          if (ending == ConnectionTable::Ending::TellStopping) told_stopping_.insert(fd);
          if (ending == ConnectionTable::Ending::Now) shut_.insert(fd);
        },
        [this](int fd) {
          // A loop that asks one socket without end is cut short here, so
          // that it fails its test instead of hanging it.
          SocketBytes bytes;
          bytes.unread = sent_.count(fd) != 0 && ++looks_[fd] <= kEndlessLooks;
          if (sent_.count(fd) == 0) ++looks_[fd];
          bytes.any = bytes.unread || read_.count(fd) != 0;
          bytes.client_closed = closed_.count(fd) != 0;
          if (!bytes.any) bytes.since_latest = std::chrono::hours(1);
          if (quiet_for_.count(fd) != 0) bytes.since_latest = quiet_for_.at(fd);
          return bytes;
        },
        [this](ConnectionTable::Id id) { return started_.count(N(id)) == 0; });
    door_.clear();
    gave_way_.clear();
  }
  static ConnectionTable::Id Id(int n) { return reinterpret_cast<ConnectionTable::Id>(static_cast<intptr_t>(n)); }
  static int N(ConnectionTable::Id id) { return static_cast<int>(reinterpret_cast<intptr_t>(id)); }
  // Records what the table decided for other connections.
  void Record(const ConnectionTable::Moves& moves) {
    for (const auto id : moves.let_in) door_.emplace_back(N(id), true);
    for (const auto id : moves.turned_away) door_.emplace_back(N(id), false);
    for (const auto id : moves.gave_way) gave_way_.insert(N(id));
  }
  Admission Open(int n, const char* address, int at) {
    ConnectionTable::Moves moves;
    const Admission admission = table_->Open(Id(n), n, address, T(at), moves);
    Record(moves);
    return admission;
  }
  // Its head is read: its client is "client-<n>" unless given.
  Start BodyStarted(int n, int at, bool small = true, std::string client = "", bool signed_in = false) {
    ConnectionTable::Moves moves;
    if (client.empty()) client = "client-" + std::to_string(n);
    const Start start = table_->BodyStarted(Id(n), small, client, signed_in, T(at), moves);
    Record(moves);
    return start;
  }
  Entrance Enter(int n, int at, std::string client = "", bool signed_in = false) {
    ConnectionTable::Moves moves;
    if (client.empty()) client = "client-" + std::to_string(n);
    const Entrance entrance = table_->Enter(Id(n), client, signed_in, T(at), moves);
    Record(moves);
    return entrance;
  }
  static Clock::time_point T(int s) { return Clock::time_point() + seconds(1000 + s); }
  // A request of connection n that is read whole and in its handler.
  void Handled(int n, int at) {
    BodyStarted(n, at);
    table_->Running(Id(n));
  }

  std::unique_ptr<ConnectionTable> table_;
  std::set<int> dropped_;
  std::set<int> told_;  // dropped after being told 503
  std::set<int> told_stopping_;  // dropped after being told the service stops
  std::set<int> shut_;  // shut both ways (at once, or when its linger was over)
  std::set<int> sent_;  // connections whose clients have sent bytes the library has not read
  std::set<int> read_;  // connections whose clients have sent bytes the library has read
  std::set<int> closed_;  // connections whose clients have closed their sending side
  std::map<int, std::chrono::milliseconds> quiet_for_;  // since their clients' latest bytes came (else just now)
  static constexpr int kEndlessLooks = 1000;
  std::map<int, int> looks_;  // how often each connection's socket was asked about
  std::set<int> started_;  // requests that only waited but have just started: they cannot be withdrawn
  std::vector<std::pair<int, bool>> door_;  // (connection, let in) at the door
  std::set<int> gave_way_;
};

TEST_F(TableTest, AtAnAddressCapItsConnectionWithLeastToLoseGivesWayFirst) {
  HttpServerOptions options;
  options.max_connections_per_address = 5;
  options.max_connections = 0;
  options.body_min_bytes_per_second = 100;
  Make(options);
  ASSERT_EQ(Open(1, "a", 0), Admission::Admitted);  // idle after its reply
  Handled(1, 0);
  Record(table_->RequestDone(Id(1), T(1)));
  ASSERT_EQ(Open(2, "a", 0), Admission::Admitted);  // its wrong answer held back
  Handled(2, 2);
  Record(table_->Holding(Id(2)));
  ASSERT_EQ(Open(3, "a", 0), Admission::Admitted);  // a large body that stalls after 3
  BodyStarted(3, 3, /*small=*/false);
  table_->BodyArrived(Id(3), 100, 100, T(3));
  ASSERT_EQ(Open(4, "a", 0), Admission::Admitted);  // in its handler: never gives way
  Handled(4, 0);
  ASSERT_EQ(Open(5, "a", 0), Admission::Admitted);  // waits for its password check: never gives way
  Handled(5, 0);
  table_->Parked(Id(5));

  // Newcomers of a: first what has nothing to lose (the idle one, then the
  // held answer), then the one furthest behind: the body, then the oldest
  // newcomer, never the newest. Only the held answer is closed: the others
  // go outside and their requests are still answered (the large body is
  // read without being kept, then answered 503).
  enum class Then { ReadAndWaits, Closed, ReadWithoutKeeping };
  const struct {
    int newcomer;
    int victim;
    Then then;
  } steps[] = {{6, 1, Then::ReadAndWaits}, {7, 2, Then::Closed}, {8, 3, Then::ReadWithoutKeeping},
               {9, 6, Then::ReadAndWaits}};
  for (const auto& step : steps) {
    EXPECT_EQ(Open(step.newcomer, "a", step.newcomer), Admission::Admitted) << step.newcomer;
    EXPECT_EQ(dropped_.count(step.victim), step.then == Then::Closed ? 1u : 0u) << step.newcomer;
    if (step.then == Then::ReadAndWaits) {
      EXPECT_EQ(BodyStarted(step.victim, 20), Start::Go) << step.victim;
    }
    if (step.then == Then::ReadWithoutKeeping) {
      EXPECT_EQ(table_->BodyArrived(Id(step.victim), 100, 200, T(20)), Verdict::Discard) << step.victim;
      EXPECT_EQ(Enter(step.victim, 20), Entrance::TurnedAway) << "answered 503 once read";
    }
  }
  EXPECT_EQ(dropped_, std::set<int>({2}));
  EXPECT_EQ(table_->OpenCount(), 5u);
  // When a has nothing left that may give way, its newcomer goes outside.
  for (int n : {7, 8, 9}) Handled(n, 20);
  EXPECT_EQ(Open(10, "a", 21), Admission::Outside);
  EXPECT_EQ(BodyStarted(10, 21), Start::Go) << "read, it waits at the door";
  EXPECT_EQ(dropped_, std::set<int>({2}));
}

// At the total cap a client's share decides, not the state of his
// connections: what no right client holds for long goes first, whoever
// holds it; an idle connection only of a side holding at least as much as
// the newcomer's, the one idle longest first, so that a client whose
// connection went gets in again at once; a request that only waits (in its
// line, or for its check) only for a newcomer whose side holds fewer, the
// busiest client's first. A request on a worker never.
TEST_F(TableTest, AtTheTotalCapARightClientIsNeverTheCheapest) {
  HttpServerOptions options;
  options.max_connections = 7;
  options.quiet_before_closing = seconds(2);
  Make(options);
  // The manager works on two keep-alive connections, idle between his
  // requests.
  for (int n : {1, 2}) {
    ASSERT_EQ(Open(n, "m", n), Admission::Admitted);
    ASSERT_EQ(Enter(n, n), Entrance::In);
    table_->Queued(Id(n), "user:manager", false);
    table_->Running(Id(n));
    Record(table_->RequestDone(Id(n), T(n)));
  }
  // An account's requests wait in his line, from two addresses.
  const auto queued = [&](int n, const char* address, int at) {
    ASSERT_EQ(Open(n, address, at), Admission::Admitted) << n;
    Handled(n, at);
    table_->Queued(Id(n), "user:account", false);
  };
  queued(3, "a1", 3);
  queued(4, "a1", 4);
  queued(5, "a2", 5);
  ASSERT_EQ(Open(6, "s", 5), Admission::Admitted);  // a head begun that trickles
  table_->HeadStarted(Id(6), T(5));
  ASSERT_EQ(Open(7, "q", 6), Admission::Admitted);  // a connection nothing comes on
  ASSERT_EQ(table_->OpenCount(), 7u);

  // The account's newcomers: what no right client holds for long goes
  // (here the one waiting longest), and never the manager's idle
  // connections, though they are idle longer.
  EXPECT_EQ(Open(8, "a1", 10), Admission::Admitted);
  EXPECT_EQ(Open(9, "a1", 10), Admission::Admitted);
  // (Outside, a large body finds no room.)
  EXPECT_EQ(BodyStarted(6, 10, /*small=*/false), Start::TurnAway) << "the trickling head went outside";
  EXPECT_EQ(BodyStarted(7, 10, /*small=*/false), Start::TurnAway) << "the silent one went outside";
  EXPECT_EQ(Open(10, "a1", 10), Admission::Outside) << "the manager holds less than a1";
  EXPECT_TRUE(gave_way_.empty()) << "the account holds no more than its newcomer's side";
  // Read, its request is the account's, who holds the most already: it
  // waits at its address's door.
  EXPECT_EQ(BodyStarted(10, 10), Start::Go);
  EXPECT_EQ(Enter(10, 10), Entrance::Waiting);
  EXPECT_TRUE(gave_way_.empty());

  // A newcomer of a side holding less than the manager: his connection
  // idle longest goes outside, and his next request on it gets in again at
  // once, in the room of his other idle one; the request after that, in
  // the room of a request of the busiest client.
  for (int n : {8, 9, 10}) Record(table_->Close(Id(n)));
  queued(11, "a2", 11);
  queued(12, "a2", 11);
  ASSERT_EQ(table_->OpenCount(), 7u);
  EXPECT_EQ(Open(13, "z", 12), Admission::Admitted);
  const auto next_request = [&](int n, int at) {
    EXPECT_EQ(BodyStarted(n, at), Start::Go) << n;
    ConnectionTable::Moves moves;
    const Entrance entrance = table_->Enter(Id(n), "user:manager", false, T(at), moves);
    Record(moves);
    return entrance;
  };
  EXPECT_EQ(next_request(1, 12), Entrance::In);
  EXPECT_TRUE(gave_way_.empty());
  started_ = {3};  // the account's oldest has just started: it keeps its place
  EXPECT_EQ(next_request(2, 12), Entrance::In);
  EXPECT_EQ(gave_way_, std::set<int>({4}));
  EXPECT_TRUE(dropped_.empty());
  EXPECT_EQ(table_->OpenCount(), 7u);
  // When the busiest client has no request that may give way (his run),
  // the others keep theirs: the newcomer waits outside.
  for (int n : {3, 5, 11, 12}) table_->Running(Id(n));
  EXPECT_EQ(Open(14, "y", 12), Admission::Outside);
  EXPECT_EQ(gave_way_, std::set<int>({4})) << "the manager's requests stay";
}

// A signed-in user's few connections (up to a browser's count) never give
// way to a client without a session, at the total cap and at an address's
// cap alike, whatever they hold; a newcomer of his takes the room of what
// clients without a session hold, a request that only waits included.
TEST_F(TableTest, ASignedInUsersFewConnectionsNeverGiveWayToClientsWithoutASession) {
  HttpServerOptions options;
  options.max_connections = 10;
  options.connections_kept_per_user = 8;
  options.body_small_bytes = 100;
  Make(options);
  const auto request = [&](int n, const char* address, const char* client, bool signed_in, int at) {
    ASSERT_EQ(Open(n, address, at), Admission::Admitted) << n;
    ASSERT_EQ(BodyStarted(n, at, true, client, signed_in), Start::Go) << n;
    ASSERT_EQ(Enter(n, at, client, signed_in), Entrance::In) << n;
  };
  // The manager: two idle keep-alive connections, a request in his line, a
  // head on its way.
  for (int n : {1, 2, 3, 4}) request(n, "m", "user:m", true, 0);
  for (int n : {1, 2, 4}) {
    table_->Running(Id(n));
    Record(table_->RequestDone(Id(n), T(1)));
  }
  table_->HeadStarted(Id(4), T(2));
  // A crowd of addresses, each posting a large body at more than the rate.
  for (int n = 5; n <= 10; ++n) {
    const std::string address = "c" + std::to_string(n);
    ASSERT_EQ(Open(n, address.c_str(), 2), Admission::Admitted) << n;
    ASSERT_EQ(BodyStarted(n, 2, false), Start::Go) << n;
    ASSERT_EQ(table_->BodyArrived(Id(n), 90, 90, T(2)), Verdict::Keep) << n;
  }
  EXPECT_EQ(Open(11, "c11", 2), Admission::Outside) << "the manager holds the most, but none of his gives way";
  EXPECT_EQ(BodyStarted(11, 2, false), Start::TurnAway);
  // His fifth connection, once its head says whose it is, takes the room of
  // the crowd's body that began first (read on without being kept, 503).
  EXPECT_EQ(Open(12, "m", 2), Admission::Outside);
  EXPECT_EQ(BodyStarted(12, 2, true, "user:m", true), Start::Go);
  EXPECT_EQ(Enter(12, 2, "user:m", true), Entrance::In);
  EXPECT_EQ(table_->BodyArrived(Id(5), 90, 180, T(2)), Verdict::Discard);
  EXPECT_TRUE(dropped_.empty());
  EXPECT_TRUE(gave_way_.empty());

  // An office behind one address: two users' idle connections and a login
  // waiting for its check fill the address's cap.
  options.max_connections = 0;
  options.max_connections_per_address = 4;
  Make(options);
  for (const auto& [n, client] : {std::pair{1, "user:a"}, {2, "user:a"}, {3, "user:b"}}) {
    request(n, "o", client, true, 0);
    table_->Running(Id(n));
    Record(table_->RequestDone(Id(n), T(1)));
  }
  request(4, "o", "o", false, 1);
  table_->Parked(Id(4));
  EXPECT_EQ(Open(5, "o", 2), Admission::Outside) << "a newcomer without a session waits outside";
  EXPECT_EQ(Open(6, "o", 2), Admission::Outside);
  EXPECT_EQ(BodyStarted(6, 2, true, "user:c", true), Start::Go);
  EXPECT_EQ(gave_way_, std::set<int>({4})) << "the login is answered 503 for a third user's page";
  EXPECT_EQ(Enter(6, 2, "user:c", true), Entrance::In);
  EXPECT_TRUE(dropped_.empty());

  // A user beyond his few: his first are kept, the rest share with the
  // others; when a kept one ends, another of his is kept in its place.
  options = HttpServerOptions();
  options.max_connections = 5;
  options.connections_kept_per_user = 2;
  Make(options);
  for (int n = 1; n <= 5; ++n) {
    request(n, n <= 4 ? "u" : "x", n <= 4 ? "user:u" : "x", n <= 4, n);
    table_->Running(Id(n));
    Record(table_->RequestDone(Id(n), T(n)));
  }
  EXPECT_EQ(Open(6, "y", 6), Admission::Admitted);
  EXPECT_EQ(BodyStarted(3, 6, false, "user:u", true), Start::TurnAway) << "his third, idle longest, gave way";
  Record(table_->Close(Id(1)));
  EXPECT_EQ(Open(7, "z", 6), Admission::Admitted) << "room came free";
  EXPECT_EQ(Open(8, "w", 6), Admission::Admitted);
  EXPECT_EQ(BodyStarted(4, 6, false, "user:u", true), Start::Go) << "his fourth is kept in his first's place";
  EXPECT_EQ(BodyStarted(5, 6, false, "x", false), Start::TurnAway);
}

// Every loop under the table's lock ends within the table's size: a body
// behind the minimum rate whose bytes wait unread in its socket is passed
// over once when the bodies' memory is full (the service is behind, not
// its client), and with every connection's request waiting unread, a burst
// of connects at the full cap and the clock's rounds ask each socket once
// per quiet time, not once for each connect.
TEST_F(TableTest, EveryLoopUnderTheLockAsksASocketOncePerQuietTime) {
  HttpServerOptions options;
  options.body_budget_bytes = 100;
  options.body_budget_per_address_bytes = 100;
  options.body_small_bytes = 10;
  options.body_min_bytes_per_second = 100;
  options.body_rate_window = seconds(10);
  options.quiet_before_closing = seconds(1);
  Make(options);
  ASSERT_EQ(Open(1, "a", 0), Admission::Admitted);
  BodyStarted(1, 0, false);
  EXPECT_EQ(table_->BodyArrived(Id(1), 50, 50, T(0)), Verdict::Keep);  // then behind, its rest unread
  ASSERT_EQ(Open(2, "b", 11), Admission::Admitted);
  BodyStarted(2, 11, false);
  EXPECT_EQ(table_->BodyArrived(Id(2), 40, 40, T(11)), Verdict::Keep);
  sent_ = {1};
  EXPECT_EQ(table_->BodyArrived(Id(2), 20, 60, T(12)), Verdict::Discard);
  EXPECT_EQ(looks_[1], 1);
  EXPECT_TRUE(dropped_.empty());

  options.max_connections = 4;
  options.max_waiting_outside = 2;
  Make(options);
  looks_.clear();
  // Four admitted and three outside (one beyond the places), each a head
  // begun whose rest waits unread.
  for (int n = 1; n <= 7; ++n) {
    ASSERT_EQ(Open(n, ("h" + std::to_string(n)).c_str(), 0), n <= 4 ? Admission::Admitted : Admission::Outside);
    table_->HeadStarted(Id(n), T(0));
    sent_.insert(n);
  }
  for (int n = 8; n < 58; ++n) {
    EXPECT_EQ(Open(n, ("n" + std::to_string(n)).c_str(), 2), Admission::Outside) << n;
    if (n % 10 == 0) Record(table_->Tick(T(2)));
  }
  table_->TellOfTheStop(true);
  for (int n = 1; n <= 7; ++n) EXPECT_LE(looks_[n], 1) << n;
  EXPECT_TRUE(dropped_.count(1) + dropped_.count(5) == 2u) << "told of the stop";
}

// A request whose bytes keep coming is judged by them, not by the time it
// takes: a booking posted over a slow uplink (below the minimum rate but
// within its grace, never pausing for the quiet time) and one at more than
// the rate are neither taken for stalled at the total cap nor trimmed
// outside, though newcomers keep coming; a head not whole within the quiet
// time and a body that paused are.
TEST_F(TableTest, ARequestWhoseBytesKeepComingIsNeverTakenForStalled) {
  HttpServerOptions options;
  options.max_connections = 3;
  options.max_waiting_outside = 1;
  options.quiet_before_closing = seconds(2);
  options.body_min_bytes_per_second = 8 * 1024;
  options.body_rate_window = seconds(10);
  Make(options);
  const auto body = [&](int n, const char* address, Admission admission) {
    ASSERT_EQ(Open(n, address, 0), admission) << n;
    table_->HeadStarted(Id(n), T(0));
    ASSERT_EQ(BodyStarted(n, 0), Start::Go) << n;
  };
  body(1, "phone", Admission::Admitted);    // 2 KB a second
  body(2, "fast", Admission::Admitted);     // 12 KB a second
  ASSERT_EQ(Open(3, "flood", 0), Admission::Admitted);
  table_->HeadStarted(Id(3), T(0));         // a head that never ends
  body(4, "phone2", Admission::Outside);    // 2 KB a second, its connection found no room
  body(5, "flood2", Admission::Outside);    // 100 bytes, then nothing
  table_->BodyArrived(Id(5), 100, 100, T(0));
  for (int second = 1; second <= 5; ++second) {
    for (int n : {1, 4}) table_->BodyArrived(Id(n), 2048, 2048 * second, T(second));
    table_->BodyArrived(Id(2), 12 * 1024, 12 * 1024 * second, T(second));
    Open(10 + second, ("newcomer" + std::to_string(second)).c_str(), second);
    Record(table_->Tick(T(second)));
  }
  EXPECT_EQ(dropped_.count(1) + dropped_.count(2) + dropped_.count(4), 0u);
  EXPECT_EQ(dropped_.count(3) + dropped_.count(5), 2u) << "the stalled head and body went";
  for (int n : {1, 2}) EXPECT_EQ(Enter(n, 5), Entrance::In) << n;
  EXPECT_EQ(Enter(4, 6), Entrance::In) << "read whole outside, it takes the room of a newcomer that stalled";
}

// Beyond the places outside, a connection whose request has not come
// within the quiet time (nothing sent, or a head that stalled) is told 503
// and closed at the clock's next round, of the address with the most
// outside first; its close lingers. One whose bytes wait unread in its
// socket stays until they are read (the service is behind, not the
// client); then its head deadline runs.
TEST_F(TableTest, BeyondThePlacesOutsideOnlyThoseWhoseRequestsHaveNotComeAreToldAndClosed) {
  HttpServerOptions options;
  options.max_connections_per_address = 1;
  options.max_waiting_outside = 3;
  options.quiet_before_closing = seconds(1);
  options.head_deadline = seconds(10);
  Make(options);
  ASSERT_EQ(Open(1, "a", 0), Admission::Admitted);
  Handled(1, 0);
  ASSERT_EQ(Open(2, "b", 0), Admission::Admitted);
  Handled(2, 0);
  sent_ = {3};  // its request waits unread in its socket
  EXPECT_EQ(Open(3, "a", 1), Admission::Outside);
  EXPECT_EQ(Open(4, "b", 1), Admission::Outside);
  EXPECT_EQ(Open(5, "a", 1), Admission::Outside);
  EXPECT_TRUE(dropped_.empty()) << "the places hold them";
  EXPECT_EQ(Open(6, "a", 5), Admission::Outside);
  EXPECT_TRUE(dropped_.empty()) << "accepting trims nothing";
  Record(table_->Tick(T(5)));
  EXPECT_EQ(dropped_, std::set<int>({5})) << "a holds the most outside; 3 was sent its request";
  table_->HeadStarted(Id(6), T(5));  // then stalls
  EXPECT_EQ(Open(7, "b", 9), Admission::Outside);
  EXPECT_EQ(Open(8, "a", 9), Admission::Outside);
  Record(table_->Tick(T(9)));
  EXPECT_EQ(dropped_, std::set<int>({4, 5, 6})) << "4 idle for the idle time, then a head that stalled";
  EXPECT_EQ(told_, std::set<int>({5, 6})) << "each trimmed told 503 first";
  EXPECT_TRUE(shut_.empty()) << "each close lingers";
  EXPECT_EQ(table_->TakeCloses().outside, 2u);
  EXPECT_EQ(table_->TakeCloses().Total(), 0u) << "counted once";
  // Those told are shut for good once their linger is over; the idle one
  // ends at its idle time; what waits unread in a socket is read first.
  Record(table_->Tick(T(20)));
  EXPECT_EQ(shut_, std::set<int>({4, 5, 6}));
  EXPECT_EQ(dropped_, std::set<int>({4, 5, 6, 7, 8}));
  // Read, a request line that does not come whole has its deadline.
  sent_.clear();
  table_->HeadStarted(Id(3), T(20));
  Record(table_->Tick(T(20)));
  EXPECT_EQ(dropped_, std::set<int>({3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(told_, std::set<int>({5, 6}));
  EXPECT_EQ(table_->TakeCloses().late_heads, 1u);
}

// The stop waits for what clients have sent to be answered: a request
// read, or bytes the library has not read; not a stalled head.
TEST_F(TableTest, OnlyRequestsSentAreOwedAnswers) {
  HttpServerOptions options;
  options.quiet_before_closing = seconds(1);
  Make(options);
  ASSERT_EQ(Open(1, "a", 0), Admission::Admitted);
  EXPECT_TRUE(table_->OwesAnswers(T(0))) << "just come: its request may be on its way";
  EXPECT_FALSE(table_->OwesAnswers(T(1))) << "quiet since it came";
  table_->HeadStarted(Id(1), T(1));
  EXPECT_FALSE(table_->OwesAnswers(T(2))) << "a stalled head";
  sent_ = {1};
  EXPECT_TRUE(table_->OwesAnswers(T(2))) << "its rest has come";
  sent_.clear();
  Handled(1, 2);
  EXPECT_TRUE(table_->OwesAnswers(T(9))) << "on a worker";
  table_->Answering(Id(1));
  EXPECT_TRUE(table_->OwesAnswers(T(9))) << "its reply goes out";
  Record(table_->RequestDone(Id(1), T(9)));
  EXPECT_FALSE(table_->OwesAnswers(T(10))) << "idle";
}

// Over TLS the stop cannot tell a client on its socket (only the library
// writes there): a connection waiting for a request is owed while its
// client's bytes came within the quiet time, which the library may hold
// unseen (its handshake, a request read but not yet parsed). A head whose
// bytes keep coming is judged as over HTTP: it cannot hold the stop longer.
TEST_F(TableTest, OverTlsAConnectionWhoseClientWasJustHeardIsOwedAnAnswer) {
  HttpServerOptions options;
  options.quiet_before_closing = seconds(1);
  Make(options);
  ASSERT_EQ(Open(1, "a", 0), Admission::Admitted);
  read_ = {1};
  EXPECT_FALSE(table_->OwesAnswers(T(5), /*can_tell=*/true)) << "told at the end, if it sent anything";
  EXPECT_TRUE(table_->OwesAnswers(T(5), /*can_tell=*/false)) << "just heard from";
  quiet_for_[1] = std::chrono::milliseconds(1500);
  EXPECT_FALSE(table_->OwesAnswers(T(5), /*can_tell=*/false)) << "quiet for the quiet time";
  quiet_for_.clear();
  table_->HeadStarted(Id(1), T(5));
  EXPECT_FALSE(table_->OwesAnswers(T(7), /*can_tell=*/false)) << "a head stalled since its start";
}

// The stop's farewell: during its last wait it goes to connections that
// wait with nothing of a request come, which are owed nothing more once
// told, however lately they were heard from; at its end also to those
// whose request is still coming. Each is told once.
TEST_F(TableTest, TheStopTellsIdleConnectionsFirstAndThoseStillSendingAtItsEnd) {
  HttpServerOptions options;
  options.quiet_before_closing = seconds(1);
  Make(options);
  for (int n : {1, 2, 3, 4, 5}) ASSERT_EQ(Open(n, "a", 0), Admission::Admitted);
  table_->HeadStarted(Id(2), T(0));  // a head on its way
  BodyStarted(3, 0);                 // a body on its way
  Handled(4, 0);                     // on a worker
  sent_ = {5};                       // its request is in the socket, unread
  using Fds = std::set<int>;
  table_->TellOfTheStop(false);
  EXPECT_EQ(told_stopping_, Fds{1});
  table_->Answering(Id(4));
  Record(table_->RequestDone(Id(4), T(0)));
  told_stopping_.clear();
  table_->TellOfTheStop(false);
  EXPECT_EQ(told_stopping_, Fds{4}) << "answered and kept alive: told at once, and only once";
  sent_.clear();
  Record(table_->Close(Id(2)));
  Record(table_->Close(Id(3)));
  table_->HeadStarted(Id(5), T(0));
  EXPECT_TRUE(table_->OwesAnswers(T(0))) << "5's request is read";
  Record(table_->Close(Id(5)));
  EXPECT_FALSE(table_->OwesAnswers(T(0))) << "those told are owed nothing, though just heard from";
  EXPECT_EQ(table_->EndedStillOpen(), 2u) << "told, their clients have not closed yet";

  Make(options);
  told_stopping_.clear();
  for (int n : {1, 2, 3, 4}) ASSERT_EQ(Open(n, "a", 0), Admission::Admitted);
  table_->HeadStarted(Id(2), T(0));
  BodyStarted(3, 0);
  Handled(4, 0);
  table_->TellOfTheStop(true);
  EXPECT_EQ(told_stopping_, (Fds{1, 2, 3})) << "all but the one whose reply is owed";
}

TEST_F(TableTest, RefusedRequestsWaitAtTheDoorAndComeInInTurnAsRoomComes) {
  HttpServerOptions options;
  options.max_connections_per_address = 2;
  options.max_at_door_per_address = 2;
  options.door_wait = seconds(5);
  Make(options);
  const auto& door = door_;
  const auto refused_request = [&](int n, int at) {
    EXPECT_EQ(Open(n, "a", at), Admission::Outside) << n;
    EXPECT_EQ(BodyStarted(n, at), Start::Go) << n;
    return Enter(n, at);
  };
  for (int n : {1, 2}) {
    ASSERT_EQ(Open(n, "a", 0), Admission::Admitted);
    Handled(n, 0);
  }
  EXPECT_EQ(refused_request(3, 1), Entrance::Waiting);
  EXPECT_EQ(refused_request(4, 2), Entrance::Waiting);
  EXPECT_EQ(refused_request(5, 2), Entrance::TurnedAway) << "the door is full";

  // A wrong answer held back gives way to the first at the door, an idle
  // connection to the next; a connection that ends lets in nobody more
  // when nobody waits.
  Record(table_->Holding(Id(1)));
  EXPECT_EQ(dropped_, std::set<int>({1}));
  Record(table_->RequestDone(Id(2), T(3)));
  EXPECT_EQ(door, (std::vector<std::pair<int, bool>>{{3, true}, {4, true}}));
  EXPECT_EQ(table_->OpenCount(), 2u);
  EXPECT_EQ(BodyStarted(2, 3), Start::Go) << "2 gave way before its next head";

  // One let in no sooner than those before it; its wait is bounded.
  EXPECT_EQ(Enter(2, 3), Entrance::Waiting);
  EXPECT_EQ(refused_request(6, 4), Entrance::Waiting);
  Record(table_->Tick(T(8)));
  EXPECT_EQ(door.size(), 3u);
  EXPECT_EQ(door.back(), std::make_pair(2, false)) << "waited past the door's wait";
  Record(table_->Close(Id(3)));
  EXPECT_EQ(door.back(), std::make_pair(6, true));
  // The stop turns away those waiting and those yet to come.
  EXPECT_EQ(refused_request(7, 9), Entrance::Waiting);
  Record(table_->TurnAwayAll());
  EXPECT_EQ(door.back(), std::make_pair(7, false));
  EXPECT_EQ(refused_request(8, 9), Entrance::TurnedAway);
  // Nothing at an address would make room: no wait.
  options.max_connections = 1;
  Make(options);
  ASSERT_EQ(Open(1, "a", 0), Admission::Admitted);
  Handled(1, 0);
  EXPECT_EQ(Open(2, "b", 0), Admission::Outside);
  EXPECT_EQ(BodyStarted(2, 0), Start::Go);
  EXPECT_EQ(Enter(2, 0), Entrance::TurnedAway);
}

// Room that comes free at the total cap goes to the door of the side
// holding the least, not back to the side that freed it: one side whose
// replies go out slowly (which never give way) cannot keep another out.
TEST_F(TableTest, RoomThatComesFreeAtTheTotalCapGoesToTheSideHoldingTheLeast) {
  HttpServerOptions options;
  options.max_connections = 16;
  options.max_at_door_per_address = 2;
  options.door_wait = seconds(5);
  Make(options);
  const auto replying = [&](int n, const char* address) {
    EXPECT_EQ(Open(n, address, 0), Admission::Admitted) << n;
    Handled(n, 0);
    table_->Answering(Id(n));
  };
  const auto waiting = [&](int n, const char* address) {
    EXPECT_EQ(Open(n, address, 1), Admission::Outside) << n;
    EXPECT_EQ(BodyStarted(n, 1), Start::Go) << n;
    EXPECT_EQ(Enter(n, 1), Entrance::Waiting) << n;
  };
  // "f" fills the total cap but one with replies going out, "m" the last;
  // both ask for more.
  for (int n = 1; n <= 15; ++n) replying(n, "f");
  replying(17, "m");
  waiting(16, "f");
  waiting(18, "m");
  Record(table_->Close(Id(1)));
  EXPECT_EQ(door_, (std::vector<std::pair<int, bool>>{{18, true}}));
  Record(table_->Close(Id(2)));
  EXPECT_EQ(door_.back(), std::make_pair(16, true));
}

TEST_F(TableTest, BodiesOverTheBudgetOrTheAddressShareAreReadWithoutKeepingThem) {
  HttpServerOptions options;
  options.body_budget_bytes = 100;
  options.body_budget_per_address_bytes = 60;
  options.body_small_bytes = 10;
  options.body_min_bytes_per_second = 10;
  options.quiet_before_closing = seconds(5);
  Make(options);
  for (const auto& [n, address] : {std::pair{1, "a"}, {2, "b"}, {3, "a"}}) {
    ASSERT_EQ(Open(n, address, 0), Admission::Admitted);
    BodyStarted(n, 0);
  }
  EXPECT_EQ(table_->BodyArrived(Id(1), 50, 50, T(1)), Verdict::Keep);  // then stalls
  EXPECT_EQ(table_->BodyArrived(Id(2), 40, 40, T(1)), Verdict::Keep);  // then stalls, having brought less
  EXPECT_EQ(table_->BodyArrived(Id(3), 5, 5, T(1)), Verdict::Keep) << "a small body is always kept";
  // a's share has no room for 3 to grow, and no body of a is behind.
  EXPECT_EQ(table_->BodyArrived(Id(3), 15, 20, T(2)), Verdict::Discard);
  EXPECT_EQ(table_->BodyArrived(Id(3), 15, 0, T(2)), Verdict::Discard) << "for the rest of the body";
  EXPECT_EQ(table_->BodyBytes(), 90u);
  EXPECT_TRUE(dropped_.empty());
  // Over the whole budget later: of the bodies stalled, the one that
  // brought least of late is ended to make room; a body whose bytes keep
  // coming never is.
  ASSERT_EQ(Open(4, "c", 9), Admission::Admitted);
  BodyStarted(4, 9);
  EXPECT_EQ(table_->BodyArrived(Id(4), 30, 30, T(10)), Verdict::Keep);
  EXPECT_EQ(dropped_, std::set<int>({2}));
  EXPECT_EQ(told_, std::set<int>({2})) << "told 503 before it is closed";
  EXPECT_EQ(table_->BodyArrived(Id(2), 10, 50, T(10)), Verdict::Gone);
  // The budget is given back when the handler is done, not when the reply
  // has gone.
  table_->Running(Id(1));
  table_->BodyReleased(Id(1));
  EXPECT_EQ(table_->BodyBytes(), 30u);
  Record(table_->Close(Id(4)));
  EXPECT_EQ(table_->BodyBytes(), 0u);
}

// The clock ends a connection by what has come on it: a head not whole by
// its deadline, a body behind the minimum rate once its grace (a window)
// is over or on which nothing came for the idle time, a connection idle
// that long; never a body that keeps coming at the minimum rate, however
// long it takes, nor one whose bytes wait unread (the service fell behind).
TEST_F(TableTest, TheClockEndsOnlyWhatHasNotCome) {
  HttpServerOptions options;
  options.head_deadline = seconds(10);
  options.keep_alive_timeout = seconds(5);
  options.body_min_bytes_per_second = 100;
  options.body_rate_window = seconds(10);
  options.linger_time = seconds(100);
  Make(options);
  Open(1, "a", 0);  // never sends
  Open(2, "a", 0);  // sends its request line, then nothing
  table_->HeadStarted(Id(2), T(5));
  Open(3, "a", 0);  // a body: 150 bytes a second for 10 s, then a byte or two
  BodyStarted(3, 0);
  Open(4, "a", 0);  // in its handler for a long time
  Handled(4, 0);
  Open(5, "a", 0);  // a finished request at 10: idle from then
  table_->Running(Id(5));
  Record(table_->RequestDone(Id(5), T(10)));
  Open(6, "a", 0);  // a body at the minimum rate, for a minute
  BodyStarted(6, 0);
  Open(7, "a", 0);  // a body at a fifth of the rate: within its grace, then behind
  BodyStarted(7, 0);
  Open(8, "a", 0);  // a body whose bytes wait unread from 2 on
  BodyStarted(8, 0);

  const struct {
    int at;
    std::set<int> ended;
  } steps[] = {
      {4, {}}, {5, {1}}, {9, {1}}, {10, {1, 2, 7}}, {13, {1, 2, 7}}, {14, {1, 2, 3, 7}}, {15, {1, 2, 3, 5, 7}},
      {60, {1, 2, 3, 5, 7}},
  };
  int second = 0;
  for (const auto& step : steps) {
    for (; second < step.at; ++second) {
      if (second < 10) table_->BodyArrived(Id(3), 150, 150 * (second + 1), T(second));
      if (second == 15) table_->BodyArrived(Id(3), 2, 1502, T(second));
      table_->BodyArrived(Id(6), 100, 100 * (second + 1), T(second));
      table_->BodyArrived(Id(7), 20, 20 * (second + 1), T(second));
      if (second < 2) table_->BodyArrived(Id(8), 100, 100 * (second + 1), T(second));
      if (second == 2) sent_ = {8};
    }
    Record(table_->Tick(T(step.at)));
    EXPECT_EQ(dropped_, step.ended) << "at " << step.at;
  }
  EXPECT_EQ(shut_, std::set<int>({2, 3, 7})) << "the idle end gently";
  const ConnectionTable::Closes closes = table_->TakeCloses();
  EXPECT_EQ(closes.late_heads, 1u);
  EXPECT_EQ(closes.slow_bodies, 2u);
  // Once read, the body that waited in its socket is judged as any other
  // (its socket is asked again a quiet time after it was found unread).
  sent_.clear();
  Record(table_->Tick(T(61)));
  EXPECT_EQ(dropped_.count(8), 1u);
  EXPECT_EQ(dropped_.count(4), 0u);
}

// A request whose client has closed its sending side before it was whole
// can never come whole: once it stalls (nothing for the quiet time), and
// nothing of it waits unread, it is ended, long before its deadlines. Its
// bytes still coming, its client still open, or a request read whole, it
// stays.
TEST_F(TableTest, ARequestWhoseClientClosedBeforeItWasWholeEndsOnceItStalls) {
  HttpServerOptions options;
  options.quiet_before_closing = seconds(1);
  options.head_deadline = seconds(10);
  options.keep_alive_timeout = seconds(5);
  options.body_rate_window = seconds(10);
  Make(options);
  for (int n : {1, 2, 3, 4, 5, 6}) Open(n, "a", 0);
  table_->HeadStarted(Id(1), T(0));  // a head, client closed
  table_->HeadStarted(Id(2), T(0));  // a head, client still open
  BodyStarted(3, 0);                 // a body, client closed
  BodyStarted(4, 0);                 // a body, client closed, its rest unread
  BodyStarted(5, 0);                 // a body, client closed, still arriving
  Handled(6, 0);                     // read whole, client closed: it is answered
  closed_ = {1, 3, 4, 5, 6};
  sent_ = {4};
  const struct {
    int at;
    std::set<int> ended;
  } steps[] = {{0, {}}, {1, {1, 3}}, {2, {1, 3}}};
  for (const auto& step : steps) {
    table_->BodyArrived(Id(5), 100, 100 * (step.at + 1), T(step.at));
    Record(table_->Tick(T(step.at)));
    EXPECT_EQ(dropped_, step.ended) << "at " << step.at;
  }
  EXPECT_EQ(shut_, std::set<int>({1, 3}));
  EXPECT_EQ(table_->TakeCloses().Total(), 0u) << "they left: no close of ours";
}

// A crowd of stalled requests whose clients are still there costs the
// clock's rounds (under the table's lock) one look at each socket per
// quiet time, not one per round; a client that leaves is still seen.
TEST_F(TableTest, AStalledRequestsSocketIsAskedWhetherItsClientLeftOncePerQuietTime) {
  HttpServerOptions options;
  options.quiet_before_closing = seconds(1);
  options.head_deadline = seconds(10);
  Make(options);
  Open(1, "a", 0);
  table_->HeadStarted(Id(1), T(0));
  for (int round = 0; round < 5; ++round) Record(table_->Tick(T(1) + std::chrono::milliseconds(200 * round)));
  EXPECT_EQ(looks_[1], 1);
  EXPECT_TRUE(dropped_.empty());
  closed_ = {1};
  Record(table_->Tick(T(2)));
  EXPECT_EQ(dropped_, std::set<int>({1}));
}

// The caps are lowered, in proportion, to what the open-file limit holds
// (the library's connections and the lingering closes), and left alone
// where it holds them.
TEST(HttpServerOptionsTest, TheCapsFitTheOpenFileLimit) {
  const HttpServerOptions defaults;
  for (const size_t files : {size_t{1} << 20, defaults.OpenFilesNeeded(), size_t{4096}, size_t{1024}}) {
    HttpServerOptions options;
    const bool fitted = options.FitOpenFiles(files);
    EXPECT_EQ(fitted, files >= defaults.OpenFilesNeeded()) << files;
    EXPECT_LE(options.OpenFilesNeeded(), std::max(files, defaults.OpenFilesNeeded())) << files;
    if (!fitted) {
      EXPECT_LE(options.OpenFilesNeeded(), files) << files;
      EXPECT_GE(options.max_connections, files / 4) << files;
      EXPECT_LE(options.max_connections_per_address, options.max_connections) << files;
    }
  }
}

// One IPv6 host commonly holds its whole /64: its addresses count as one
// client against every per-address limit.
TEST(ClientAddressKeyTest, AnIPv6ClientCountsByItsSlash64) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"127.0.0.5", "127.0.0.5"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address:", "not an address:"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientAddressKey(c.address), c.key) << c.address;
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
    EXPECT_EQ(framing.chunked, c.verdict == V::Ok && !c.headers.empty() && !c.length) << what;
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

// Jobs named by numbers; each holds its worker until it is released.
class LanesTest : public ::testing::Test {
 protected:
  void Make(size_t workers, size_t per_client, size_t long_at_once) {
    lanes_ = std::make_unique<WorkerLanes>(workers, per_client, long_at_once,
                                           [this](WorkerLanes::Key key) { Run(static_cast<int>(reinterpret_cast<intptr_t>(key))); });
  }
  static WorkerLanes::Key Key(int n) { return reinterpret_cast<WorkerLanes::Key>(static_cast<intptr_t>(n)); }
  bool Post(int n, const char* client, bool long_request = false) { return lanes_->Post(Key(n), client, long_request); }
  void Run(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    running_.insert(n);
    most_long_ = std::max(most_long_, static_cast<int>(lanes_long_running()));
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_.count(n) != 0 || release_all_; });
    running_.erase(n);
    done_.insert(n);
    changed_.notify_all();
  }
  size_t lanes_long_running() const {
    size_t count = 0;
    for (int n : running_) count += long_jobs_.count(n);
    return count;
  }
  void WaitRunning(std::set<int> expected) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ == expected; });
  }
  void Release(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.insert(n);
    changed_.notify_all();
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_all_ = true;
      changed_.notify_all();
    }
    lanes_.reset();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> running_, done_, released_, long_jobs_;
  bool release_all_ = false;
  int most_long_ = 0;
  std::unique_ptr<WorkerLanes> lanes_;
};

TEST_F(LanesTest, LongRequestsRunAFewAtOnceAndShortOnesPassThemByWithoutWaiting) {
  Make(4, 4, 2);
  long_jobs_ = {1, 2, 3};
  for (int n : {1, 2, 3}) Post(n, std::string(1, static_cast<char>('a' + n)).c_str(), true);
  WaitRunning({1, 2});
  // A free worker takes a short request of anybody, not the third long one.
  Post(4, "d");
  WaitRunning({1, 2, 4});
  Release(1);
  WaitRunning({2, 3, 4});
  EXPECT_EQ(most_long_, 2);
}

// A client has at most his share on workers while others wait, but idle
// workers serve him when nobody else waits; a job still waiting can be
// taken out and never runs, and the stop takes out all of them.
TEST_F(LanesTest, IdleWorkersServeAClientPastHisShareOnlyWhileNobodyElseWaits) {
  Make(4, 2, 2);
  for (int n : {1, 2, 3, 4}) Post(n, "a");
  WaitRunning({1, 2, 3, 4});
  Post(5, "a");
  Post(6, "b");
  Release(1);
  WaitRunning({2, 3, 4, 6});
  EXPECT_EQ(lanes_->Waiting(), 1u);
  EXPECT_TRUE(lanes_->Withdraw(Key(5)));
  EXPECT_FALSE(lanes_->Withdraw(Key(6))) << "running";
  EXPECT_FALSE(lanes_->Withdraw(Key(5))) << "already taken out";
  Post(7, "a");
  Post(8, "c");
  const std::vector<WorkerLanes::Key> waiting = lanes_->Close();
  EXPECT_EQ(std::set<WorkerLanes::Key>(waiting.begin(), waiting.end()), std::set<WorkerLanes::Key>({Key(7), Key(8)}));
  EXPECT_FALSE(Post(9, "d")) << "closed";
  TearDown();
  EXPECT_EQ(done_, std::set<int>({1, 2, 3, 4, 6}));
}

// A job wakes one sleeping worker, and only one that may run it: many idle
// workers are not all woken after every job.
TEST_F(LanesTest, EachJobWakesAtMostOneWorker) {
  release_all_ = true;
  Make(16, 4, 2);
  for (int n = 1; n <= 50; ++n) {
    Post(n, "a");
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_.count(n) != 0; });
  }
  EXPECT_LE(lanes_->Wakes(), 50u + 16u);  // and the workers' first sleep
}

}  // namespace
