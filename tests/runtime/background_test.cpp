// The background worker: the mirror copy and its schedule, the stop (also
// during a send to a server that never answers), the early e-mail check, and
// when it gives memory back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/quillbook_config.h"
#include "runtime_test_support.h"
#include "service/db/pool.h"
#include "service/runtime/email/email_sys.h"
#include "service/runtime/manual_reset_event.h"
#include "service/runtime/quillbook_background.h"

namespace {

class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool.SetPath(tree.DataDir() + "quillbook.db");
    pool.SetTemplatePath(tree.Root() + "stdata/ref.db");
    worker.pool = &pool;
    worker.wakeEvent = &wake;
    worker.dataDir = tree.DataDir();
    worker.config = &config;
    worker.logCallback = [this](int level, const std::string& text) {
      if (level <= 2) errors.push_back(text);
    };
    worker.waitOverride = std::chrono::milliseconds(20);
  }
  void TearDown() override {
    worker.Terminate();
    wake.Set();
    worker.WaitFor();
  }

  // Ends the run: what the worker wrote is then read without racing it.
  void StopWorker() {
    worker.Terminate();
    wake.Set();
    worker.WaitFor();
  }

  void WaitForCycles(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (worker.cycles < n) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string Mirror() const { return tree.DataDir() + "quillbook_mirror.db"; }

  InstallTree tree;
  QuillbookDbPool pool;
  QuillbookConfig config;
  ManualResetEvent wake;
  TQuillbookBackground worker;
  std::vector<std::string> errors;
};

TEST_F(BackgroundTest, FirstCycleWritesAPrivateMirror) {
  worker.Start();
  WaitForCycles(1);
  StopWorker();
  struct stat st;
  ASSERT_EQ(stat(Mirror().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
  // A busy machine may have let more cycles run: each counts down from the hour.
  EXPECT_EQ(worker.mirrorCountdown, 3600 - worker.waitSeconds * (worker.cycles - 1));
  // Nothing but the mirror itself is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(tree.DataDir())) {
    EXPECT_EQ(entry.path().filename().string().find("quillbook_mirror.db."), std::string::npos);
  }
}

TEST_F(BackgroundTest, MirrorCountsCyclesNotTime) {
  worker.mirrorInterval = 25;  // a copy every third cycle after the first
  // Each copy into a folder that is not there reports its failure in the
  // cycle that tried it, so the cycles of the tries are known exactly,
  // however many cycles run before this thread looks.
  worker.dataDir = tree.Root() + "missing/";
  std::vector<int> tries;
  worker.logCallback = [this, &tries](int, const std::string& text) {
    if (text.rfind("Mirror copy of the database failed", 0) == 0) tries.push_back(worker.cycles);
  };
  worker.Start();
  WaitForCycles(7);
  StopWorker();
  std::vector<int> expected;
  for (int cycle = 0; cycle < worker.cycles; cycle += 3) expected.push_back(cycle);
  EXPECT_EQ(tries, expected);
}

TEST_F(BackgroundTest, FailedMirrorKeepsTheWorkerGoing) {
  worker.dataDir = tree.Root() + "missing/";
  worker.Start();
  WaitForCycles(2);
  StopWorker();
  EXPECT_FALSE(errors.empty());
}

// A cycle the stop of the service interrupts keeps the previous mirror and
// logs no error: giving up is the stop's own work, and the warning says so;
// it speaks of a previous copy only where there is one.
class InterruptedMirrorTest : public BackgroundTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedMirrorTest, LogsNoErrorAndKeepsThePreviousMirror) {
  const bool previous = GetParam();
  if (previous) WriteAll(Mirror(), "the previous mirror");
  std::vector<std::pair<int, std::string>> lines;
  std::mutex linesMutex;
  worker.logCallback = [&](int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    if (level <= LOG_WARNING) lines.emplace_back(level, text);
  };
  worker.waitOverride = std::chrono::hours(1);
  worker.Start();
  while (!worker.holdsConnection) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pool.Interrupt();
  wake.Set();
  WaitForCycles(1);
  StopWorker();
  EXPECT_EQ(std::filesystem::exists(Mirror()), previous);
  if (previous) {
    EXPECT_EQ(ReadFileBytes(Mirror()), "the previous mirror");
  }
  // Each cycle until the stop's end tries again.
  ASSERT_FALSE(lines.empty());
  const std::string said = previous ? ", the previous copy kept: " : ": ";
  for (const auto& line : lines) {
    EXPECT_EQ(line, std::make_pair(static_cast<int>(LOG_WARNING),
                                   "Mirror copy of the database given up for the stop of the service" + said +
                                       Mirror()));
  }
}

INSTANTIATE_TEST_SUITE_P(PreviousMirror, InterruptedMirrorTest, ::testing::Bool());

TEST_F(BackgroundTest, StopWakesAWaitingWorker) {
  // A wait no test outlasts: a stop that does not wake the worker never
  // ends, and the test runs into its time limit.
  worker.waitOverride = std::chrono::hours(1);
  worker.Start();
  while (!worker.holdsConnection) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  StopWorker();
  EXPECT_EQ(worker.cycles, 0);
  EXPECT_FALSE(std::filesystem::exists(Mirror()));
  // The worker gave its connection back.
  QuillbookDbConnection* first = pool.Acquire();
  QuillbookDbConnection* second = pool.Acquire();
  EXPECT_NE(first, second);
  pool.Release(first);
  pool.Release(second);
}

class MemoryUpkeepTest : public BackgroundTest {
 protected:
  std::atomic<std::uint64_t> connectionsEnded{0};
  std::atomic<int> givenBack{0};
};

TEST_F(MemoryUpkeepTest, MemoryIsGivenBackAfterACycleInWhichConnectionsEndedWithoutARequest) {
  worker.connectionsEnded = &connectionsEnded;
  worker.giveBack = [this] { ++givenBack; };
  worker.Start();
  WaitForCycles(2);  // the worker's own connection was a take of the pool
  const int afterStart = givenBack;
  WaitForCycles(worker.cycles + 2);
  EXPECT_EQ(givenBack, afterStart) << "a quiet cycle";
  // A burst of connections closed in mid-body: none took a database
  // connection.
  connectionsEnded += 3000;
  WaitForCycles(worker.cycles + 2);
  EXPECT_EQ(givenBack, afterStart + 1);
  WaitForCycles(worker.cycles + 2);
  EXPECT_EQ(givenBack, afterStart + 1) << "a quiet cycle after the burst";
}

TEST_F(BackgroundTest, TriggerBringsTheCheckForward) {
  ScopedTestClock clock(EncodeDateTime(2026, 3, 2, 14, 0, 0));
  worker.nextReminderTime = EncodeDateTime(2026, 3, 3, 9, 30, 2);
  EmailSys.sendNow = false;
  worker.TriggerEmailCheck();
  EXPECT_EQ(worker.nextReminderTime.load(), EncodeDateTime(2026, 3, 2, 14, 0, 0));
  EXPECT_TRUE(EmailSys.sendNow.load());
}

TEST_F(BackgroundTest, StopCutsShortASendToAServerThatNeverAnswers) {
  // Takes the connection (the kernel does) and never greets.
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t length = sizeof address;
  getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  {
    QuillbookDbConnection* db = pool.Acquire();
    db->ExecText("DELETE FROM configs WHERE name IN ('EmailServerIP','EmailPort','EmailAuth','EmailEncryption',"
                 "'SenderEmail')");
    db->ExecText("INSERT INTO configs(name,value) VALUES('EmailServerIP','127.0.0.1'),('EmailPort','" +
                 std::to_string(ntohs(address.sin_port)) +
                 "'),('EmailAuth','None'),('EmailEncryption','None'),('SenderEmail','noreply@plandoru.test')");
    db->ExecText("INSERT INTO emailqueue(subject,content,addressees,date) "
                 "VALUES('Reminder','Hello','Bob <bob@plandoru.test>',0)");
    pool.Release(db);
  }
  config.NoEmail = 0;
  EmailSys.pending = true;
  EmailSys.lastSendFailed = false;
  worker.Start();
  // The send has begun once its connection waits on the server.
  pollfd waiting{server, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 60000), 1);

  const auto before = std::chrono::steady_clock::now();
  worker.Terminate();
  wake.Set();
  worker.WaitFor();
  close(server);
  // Far below the send's own time limit (two minutes).
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EmailSys.pending = false;
  EmailSys.lastSendFailed = false;
}

}  // namespace
