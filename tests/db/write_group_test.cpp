// Writers that queue behind a write share its commit: each is answered with
// its own outcome, and only what the commit put on the disk is reported as
// saved. A leader held inside its work until the members wait in line makes
// the group certain, whatever the timing.
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "db_test_support.h"
#include "service/db/writer_queue.h"

namespace {

// A member's part: it runs its write (through RunWrite) on its own connection.
using MemberWrite = std::function<int(QuillbookDbConnection&)>;

// What a foreign exception out of RunWrite is recorded as.
constexpr int kPassedOn = -1;

class WriteGroupTest : public DbTest {
 protected:
  // The leader writes "Probe0" and waits inside its work until every member
  // stands in line, in the order given; then the group runs. The results,
  // the leader's first.
  std::vector<int> RunGroup(const std::vector<MemberWrite>& members, const std::string& leaderSetUp = "") {
    auto leader = OpenConnection();
    leader->currentUser = &admin;
    if (!leaderSetUp.empty()) {
      EXPECT_EQ(leader->Exec(leaderSetUp), SQLITE_OK);
    }
    leaderHandle = leader->db;
    sqlite3_commit_hook(leader->db, CountCommit, &commits);
    std::vector<std::unique_ptr<QuillbookDbConnection>> connections;
    for (std::size_t i = 0; i < members.size(); ++i) {
      connections.push_back(OpenConnection());
      connections.back()->currentUser = &admin;
    }
    Gate inside;
    Gate release;
    std::future<int> led = std::async(std::launch::async, [&] {
      return leader->RunWrite([&] {
        leader->ExecOrThrow("INSERT INTO configs(name,value) VALUES('Probe0','x')");
        inside.Open();
        release.Wait();
        return ResultCode::Ok;
      });
    });
    inside.Wait();
    std::vector<std::future<int>> queued;
    for (std::size_t i = 0; i < members.size(); ++i) {
      queued.push_back(std::async(std::launch::async, [&, i] {
        try {
          return members[i](*connections[i]);
        } catch (int) {
          return kPassedOn;
        }
      }));
      leader->writerQueue->AwaitWaiting(i + 1);
    }
    release.Open();
    std::vector<int> results{led.get()};
    for (auto& each : queued) results.push_back(each.get());
    sqlite3_commit_hook(leader->db, nullptr, nullptr);
    for (const auto& c : connections) EXPECT_NE(c->db, leaderHandle) << "a member kept the leader's handle";
    return results;
  }

  // A member that writes "Probe<n>" and then does what `then` says.
  MemberWrite Probe(int n, std::function<int(QuillbookDbConnection&)> then = nullptr) {
    return [this, n, then](QuillbookDbConnection& c) {
      return c.RunWrite([&] {
        if (c.db == leaderHandle) ++ranOnLeaderHandle;
        c.ExecOrThrow("INSERT INTO configs(name,value) VALUES('Probe" + std::to_string(n) + "','x')");
        return then ? then(c) : ResultCode::Ok;
      });
    };
  }

  bool Kept(int n) {
    return Count("SELECT COUNT(*) FROM configs WHERE name='Probe" + std::to_string(n) + "'") == 1;
  }

  static int CountCommit(void* counter) {
    ++*static_cast<int*>(counter);
    return 0;
  }

  sqlite3* leaderHandle = nullptr;
  int commits = 0;
  std::atomic<int> ranOnLeaderHandle{0};
};

}  // namespace

TEST_F(WriteGroupTest, ConcurrentWritersAreAllCommittedAndAnswered) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 20;
  std::vector<std::unique_ptr<QuillbookDbConnection>> connections;
  for (int t = 0; t < kThreads; ++t) {
    connections.push_back(OpenConnection());
    connections.back()->currentUser = &admin;
  }
  std::vector<std::future<int>> failures;
  for (int t = 0; t < kThreads; ++t) {
    failures.push_back(std::async(std::launch::async, [&, t] {
      int failed = 0;
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "Marker" + std::to_string(t) + "_" + std::to_string(i);
        if (connections[t]->SaveConfigs({{name, "x"}}) != ResultCode::Ok) ++failed;
        // Answered means on the disk: another connection reads it at once.
        if (connections[t]->QueryInt64("SELECT COUNT(*) FROM configs WHERE name='" + name + "'") != 1) ++failed;
      }
      return failed;
    }));
  }
  for (auto& each : failures) EXPECT_EQ(each.get(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name LIKE 'Marker%'"), kThreads * kWrites);
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
}

TEST_F(WriteGroupTest, AFailingMemberUndoesOnlyItsOwnWriteAndGetsItsOwnCode) {
  const struct {
    std::function<int(QuillbookDbConnection&)> then;
    int code;
    bool kept;
  } cases[] = {
      {nullptr, ResultCode::Ok, true},
      {[](QuillbookDbConnection&) { return ResultCode::ProtectedUserEntry; }, 15, true},  // a refusal as a code commits
      {[](QuillbookDbConnection&) -> int { throw EQuillbook(ResultCode::AccessDenied); }, 8, false},
      {[](QuillbookDbConnection& c) {
         c.ExecOrThrow("INSERT INTO nowhere VALUES(1)");
         return ResultCode::Ok;
       },
       303, false},
      {[](QuillbookDbConnection&) -> int { throw std::out_of_range("index"); }, 306, false},
      {[](QuillbookDbConnection&) -> int { throw 42; }, kPassedOn, false},
      {nullptr, ResultCode::Ok, true},  // the group goes on after the failures
  };
  std::vector<MemberWrite> members;
  for (std::size_t i = 0; i < std::size(cases); ++i) members.push_back(Probe(static_cast<int>(i) + 1, cases[i].then));
  const std::vector<int> results = RunGroup(members);

  EXPECT_EQ(results[0], ResultCode::Ok);
  EXPECT_TRUE(Kept(0));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(results[i + 1], cases[i].code) << "member " << i + 1;
    EXPECT_EQ(Kept(static_cast<int>(i) + 1), cases[i].kept) << "member " << i + 1;
  }
  EXPECT_EQ(commits, 1) << "one commit for the whole group";
  EXPECT_EQ(ranOnLeaderHandle, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(log.Contains("DBError. SQL: INSERT INTO nowhere VALUES(1) Code: 1. Description: no such table: nowhere",
                           LOG_ERROR));
}

TEST_F(WriteGroupTest, AMemberNeverRunsAStatementKeptOnItsOwnHandle) {
  // The member reads the same text before its turn (on its own handle,
  // where the leader's row is not yet visible, and the statement is kept)
  // and inside its write, which runs in the leader's transaction and sees it.
  const std::string leaderRow = "SELECT COUNT(*) FROM configs WHERE name='Probe0'";
  std::int64_t before = -1;
  std::int64_t inside = -1;
  const std::vector<int> results = RunGroup({[&](QuillbookDbConnection& c) {
    before = c.QueryInt64(leaderRow);
    return c.RunWrite([&] {
      inside = c.QueryInt64(leaderRow);
      return ResultCode::Ok;
    });
  }});
  EXPECT_EQ(results, std::vector<int>(2, ResultCode::Ok));
  EXPECT_EQ(before, 0);
  EXPECT_EQ(inside, 1) << "the member's read ran outside the group's transaction";
}

TEST_F(WriteGroupTest, AFailingCommitFailsEveryMember) {
  // A deferred foreign key is checked only by the commit: the member's own
  // savepoint succeeds, and the group's commit fails.
  ASSERT_EQ(connection->Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)"), SQLITE_OK);
  ASSERT_EQ(connection->Exec("CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"),
            SQLITE_OK);
  log.Clear();
  const std::vector<int> results = RunGroup({Probe(1), Probe(2,
                                                             [](QuillbookDbConnection& c) {
                                                               c.ExecOrThrow("INSERT INTO child VALUES(7)");
                                                               return ResultCode::Ok;
                                                             }),
                                             Probe(3)},
                                            "PRAGMA foreign_keys=ON");
  EXPECT_EQ(results, std::vector<int>(4, ResultCode::DatabaseError));
  for (int n = 0; n <= 3; ++n) EXPECT_FALSE(Kept(n)) << n;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM child"), 0);
  int commitLines = 0;
  for (const std::string& line : log.Errors())
    if (line.rfind("DBError. SQL: COMMIT TRANSACTION Code: 19.", 0) == 0) ++commitLines;
  EXPECT_EQ(commitLines, 4) << "each write reports the failed commit";
  // The queue is free for the next writer.
  EXPECT_EQ(connection->SaveConfigs({{"DateDow", "2"}}), ResultCode::Ok);
}

TEST_F(WriteGroupTest, WritesThatCannotJoinAGroupWriteAloneInTheirTurn) {
  // A member that ends the whole transaction takes the earlier members with
  // it, and nobody joins after it; a connection with a transaction opened by
  // hand leads alone, where its begin fails as it always did; the writers
  // behind them commit in groups of their own.
  auto endsTransaction = [](QuillbookDbConnection& c) {
    c.ExecOrThrow("ROLLBACK");
    return ResultCode::Ok;
  };
  auto ownTransaction = [this](QuillbookDbConnection& c) {
    c.ExecOrThrow("BEGIN");
    const int result = Probe(4)(c);
    c.ExecOrThrow("ROLLBACK");
    return result;
  };
  const std::vector<int> results = RunGroup({Probe(1), Probe(2, endsTransaction), Probe(3), ownTransaction, Probe(5)});
  EXPECT_EQ(results, (std::vector<int>{303, 303, 303, 0, 303, 0}));
  for (int n : {0, 1, 2, 4}) EXPECT_FALSE(Kept(n)) << n;
  for (int n : {3, 5}) EXPECT_TRUE(Kept(n)) << n;
  EXPECT_TRUE(log.Contains("DBError. SQL: COMMIT TRANSACTION Code: 1. Description: cannot commit - no transaction is active",
                           LOG_ERROR));
  EXPECT_TRUE(log.Contains(
      "DBError. SQL: BEGIN IMMEDIATE Code: 1. Description: cannot start a transaction within a transaction", LOG_ERROR));
}
