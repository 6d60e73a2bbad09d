// The request entry and the dispatcher frame, called the way the HTTP
// server calls them, on a started data module.
#include <sys/fsuid.h>
#include <optional>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/stacktrace/stacktrace.h"
#include "runtime_test_support.h"
#include "service/db/pool.h"
#include "service/runtime/free_memory.h"
#include "service/runtime/quillbook_background.h"
#include "service/runtime/long_requests.h"
#include "service/runtime/quillbook_dm.h"
#include "service/runtime/request_data.h"
#include "service/runtime/request_entry.h"

namespace {

// Stands in for the web side: each step does what the test asks.
struct FakeBranches : WebBranches {
  std::function<bool(DispatchState&)> session = [](DispatchState& s) {
    s.sessionId = "sid-1";
    s.data->user.id = 7;
    return true;
  };
  std::function<void(DispatchState&)> action = [](DispatchState&) {};
  std::function<void(DispatchState&)> page = [](DispatchState& s) { s.data->reply->Write("PAGE"); };
  QuillbookDbConnection* seenConnection = nullptr;
  bool redirected = false;

  bool SessionAndLogin(DispatchState& state) override {
    seenConnection = state.data->dbConnection;
    return session(state);
  }
  void HandleAction(DispatchState& state) override { action(state); }
  void WriteActionRedirect(DispatchState& state) override {
    redirected = true;
    state.data->reply->Write("REDIRECT");
  }
  void HandlePage(DispatchState& state) override { page(state); }
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(tree.Root() + "lib/js/app.js", "lib-js");
    WriteAll(tree.Root() + "lib/both.css", "lib-css");
    WriteAll(tree.Root() + "webfiles/both.css", "web-css");
    WriteAll(tree.Root() + "webfiles/img/logo.png", "png");
    WriteAll(tree.Root() + "webfiles/page.htm", "htm");
    WriteAll(tree.Root() + "data/secret.txt", "secret");
    module = std::make_unique<TQuillbookDM>(tree.ProgramDir());
    // The worker logs on its own thread meanwhile.
    module->logHook = [this](int level, const std::string& text) {
      std::lock_guard<std::mutex> guard(logMutex);
      logged.emplace_back(level, text);
    };
    auto branches = std::make_unique<FakeBranches>();
    fake = branches.get();
    module->web = std::move(branches);
    ASSERT_TRUE(module->Start());
    // The worker takes its own connection first, so the requests' ones stay theirs.
    while (!module->background->holdsConnection) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The stop logs too: it must run while the log list still exists.
  void TearDown() override { module.reset(); }

  HttpReply Send(const std::string& target, const std::string& body = std::string(),
                 const std::string& peer = "127.0.0.1") {
    HttpRequest request(body.empty() ? "GET" : "POST", target, peer, {});
    request.Params().AddText(body);
    HttpReply reply;
    if (!module->CheckRequest(request, reply)) module->DataReceived(request, reply);
    return reply;
  }

  bool Logged(int level, const std::string& text) {
    std::lock_guard<std::mutex> guard(logMutex);
    for (const auto& [l, t] : logged) {
      if (l == level && t == text) return true;
    }
    return false;
  }
  bool LoggedStart(int level, const std::string& prefix) {
    std::lock_guard<std::mutex> guard(logMutex);
    for (const auto& [l, t] : logged) {
      if (l == level && t.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // True when the connection is back in the pool: taking every free
  // connection (the worker holds one, the requests used at most two) finds it.
  bool IsFree(QuillbookDbConnection* connection) {
    std::vector<QuillbookDbConnection*> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(module->pool->Acquire());
    const bool found = std::find(taken.begin(), taken.end(), connection) != taken.end();
    for (QuillbookDbConnection* c : taken) module->pool->Release(c);
    return found;
  }

  InstallTree tree;
  std::unique_ptr<TQuillbookDM> module;
  FakeBranches* fake = nullptr;
  std::mutex logMutex;
  std::vector<std::pair<int, std::string>> logged;
};

TEST_F(DispatcherTest, StaticFilesFromLibThenWebfiles) {
  struct Case {
    const char* path;
    const char* body;
    const char* type;
    bool library;
  };
  const Case cases[] = {
      {"/js/app.js", "lib-js", "text/javascript", true},
      {"/version155/js/app.js", "lib-js", "text/javascript", true},
      {"/both.css", "lib-css", "text/css", true},
      {"/img/logo.png", "png", "image/png", false},
      {"/page.htm", "htm", "", false},
  };
  for (const Case& c : cases) {
    HttpReply reply = Send(c.path);
    EXPECT_EQ(reply.StatusCode(), 200) << c.path;
    EXPECT_EQ(reply.Body(), c.body) << c.path;
    EXPECT_EQ(reply.GetHeader("Content-Type"), c.type) << c.path;
    EXPECT_EQ(reply.GetHeader("Cache-control"), c.library ? "public" : "") << c.path;
    EXPECT_FALSE(reply.GetHeader("Expires").empty()) << c.path;
    EXPECT_FALSE(reply.GetHeader("Date").empty()) << c.path;
  }
  EXPECT_TRUE(Logged(8, "Request: /version155/js/app.js"));
}

TEST_F(DispatcherTest, RefusedPathsGetAnEmptyReply) {
  for (const char* path : {"/../data/secret.txt", "/js/../../data/secret.txt", "/%2e%2e/data/secret.txt",
                           "/%2E%2e/data/secret.txt", "/js/app.js%00.png", "/a\\..\\b"}) {
    HttpReply reply = Send(path);
    EXPECT_EQ(reply.StatusCode(), 200) << path;
    EXPECT_EQ(reply.Body(), "") << path;
    EXPECT_EQ(reply.GetHeader("Content-Type"), "") << path;
  }
  EXPECT_EQ(fake->seenConnection, nullptr);
}

TEST_F(DispatcherTest, SymbolicLinkOutOfTheFolderIsNotServed) {
  std::filesystem::create_symlink(tree.Root() + "data/secret.txt", tree.Root() + "lib/leak.txt");
  HttpReply reply = Send("/leak.txt");
  EXPECT_EQ(reply.StatusCode(), 404);
  EXPECT_EQ(reply.Body().find("secret"), std::string::npos);
}

TEST_F(DispatcherTest, NotFound) {
  for (const char* path : {"/nothing", "/Main", "/js", "/version/", "/version155X/js/app.js"}) {
    HttpReply reply = Send(path);
    EXPECT_EQ(reply.StatusCode(), 404) << path;
    EXPECT_EQ(reply.Body(), "<h1>404 Not Found</h1><p>The requested page was not found.") << path;
    EXPECT_EQ(reply.GetHeader("Content-Type"), "text/html; charset=utf-8");
  }
  EXPECT_TRUE(Logged(3, "404 Not Found: /nothing"));
  // "/version/" loses its first eleven characters: nothing is left.
  EXPECT_TRUE(Logged(3, "404 Not Found: "));
  EXPECT_EQ(fake->seenConnection, nullptr);
}

TEST_F(DispatcherTest, DateTest) {
  HttpReply reply = Send("/datetest");
  EXPECT_EQ(reply.StatusCode(), 200);
  const std::string& body = reply.Body();
  size_t count = 0;
  for (size_t at = 0; (at = body.find("<p>", at)) != std::string::npos; at += 3) ++count;
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(body.find("<p>"), 0u);
  EXPECT_EQ(body.find('\n'), std::string::npos);
  EXPECT_EQ(body.size(), 10u * (3 + 29));
}

TEST_F(DispatcherTest, LocalOnlyRefusesOtherPeers) {
  module->config->OnlyLocal = true;
  for (const char* peer : {"10.1.2.3", "192.168.0.1", "::ffff:10.0.0.1", "fe80::1"}) {
    HttpReply reply = Send("/js/app.js", "", peer);
    EXPECT_EQ(reply.Body(), "Access Denied") << peer;
    EXPECT_EQ(reply.StatusCode(), 200);
  }
  for (const char* peer : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_EQ(Send("/js/app.js", "", peer).Body(), "lib-js") << peer;
  }
  module->config->OnlyLocal = false;
  EXPECT_EQ(Send("/js/app.js", "", "10.1.2.3").Body(), "lib-js");
}

TEST_F(DispatcherTest, PageOfALoggedInRequest) {
  User* seenUser = nullptr;
  fake->page = [&](DispatchState& s) {
    seenUser = s.data->dbConnection->currentUser;
    EXPECT_EQ(s.data->sessionId, "sid-1");
    s.data->reply->Write("PAGE");
  };
  HttpReply reply = Send("/main");
  ASSERT_NE(seenUser, nullptr);
  EXPECT_EQ(seenUser->id, 7);
  EXPECT_EQ(reply.Body().substr(0, 4), "PAGE");
  EXPECT_TRUE(std::regex_match(reply.Body(), std::regex(R"(PAGE<!-- \d+ ms \d\d:\d\d:\d\d-->)"))) << reply.Body();
  EXPECT_TRUE(LoggedStart(8, "Logged in with userid 7 sessionid: "));
  EXPECT_FALSE(LoggedStart(8, "Logged in with userid 7 sessionid: sid-1"));
  // The connection went back without its user.
  EXPECT_TRUE(IsFree(fake->seenConnection));
  EXPECT_EQ(fake->seenConnection->currentUser, nullptr);
}

// Giving memory back makes the next requests fault their pages in again,
// which costs a small installation's statistics page more than computing
// it: memory goes back after a long request that took much, and only then.
TEST_F(DispatcherTest, LongRequestGivesMemoryBackOnlyAfterTakingMuch) {
  MemoryGiveBack& rule = module->afterLongRequests;
  const std::size_t idle = std::size_t{200} << 20;
  std::size_t held = idle;
  int givenBack = 0;
  rule.measure = [&] { return held; };
  rule.giveBack = [&] {
    ++givenBack;
    held = idle;
  };
  const auto much = static_cast<std::ptrdiff_t>(rule.much);
  const struct {
    const char* what;
    const char* body;
    std::ptrdiff_t taken;  // what the process holds more after the request
    int givesBack;
  } cases[] = {
      {"a statistics page of a small installation", "page=stats", 512 << 10, 0},
      {"a long request just short of much", "page=stats", much - 4096, 0},
      {"a statistics page that took much", "page=stats", much, 1},
      {"a download that took much", "page=time_entry_list&format=csv", 64 << 20, 1},
      {"a long request after which less is held", "page=rproject", -(64 << 20), 0},
      {"a page that is not long, however much it took", "page=time_entry_list", 64 << 20, 0},
  };
  for (const auto& each : cases) {
    held = idle;
    givenBack = 0;
    fake->page = [&](DispatchState& s) {
      held += each.taken;
      s.data->reply->Write("PAGE");
    };
    EXPECT_EQ(Send("/", each.body).Body().substr(0, 4), "PAGE") << each.what;
    EXPECT_EQ(givenBack, each.givesBack) << each.what;
  }
}

TEST_F(DispatcherTest, EscapingExceptionGivesTheInternalErrorPage) {
  fake->session = [](DispatchState& s) -> bool {
    s.data->reply->SetStatus(202, "Accepted");
    s.data->reply->Write("before");
    throw std::runtime_error("login failed hard");
  };
  HttpReply reply = Send("/");
  EXPECT_EQ(reply.StatusCode(), 202);
  EXPECT_EQ(reply.Body(),
            "before<html><body><h3>Internal server error.</h3><p>See error log for details.</body></html>");
  EXPECT_TRUE(LoggedStart(2, "Exception of type"));
  EXPECT_TRUE(IsFree(fake->seenConnection));
  // Reported in the error log with its call stack.
  const std::string errlog = ReadFileBytes(tree.DataDir() + "errlog.txt");
  EXPECT_NE(errlog.find("login failed hard"), std::string::npos);
}

// Root reads every file; a filesystem user other than 0 drops that power for
// the calling thread alone, which is where the request is handled here.
class AsUnprivilegedFileUser {
 public:
  AsUnprivilegedFileUser() : previousGroup_(::setfsgid(65534)), previous_(::setfsuid(65534)) {}
  ~AsUnprivilegedFileUser() {
    ::setfsuid(previous_);
    ::setfsgid(previousGroup_);
  }
  AsUnprivilegedFileUser(const AsUnprivilegedFileUser&) = delete;
  AsUnprivilegedFileUser& operator=(const AsUnprivilegedFileUser&) = delete;

 private:
  int previousGroup_;
  int previous_;
};

TEST_F(DispatcherTest, UnreadableStaticFileIsAnInternalError) {
  WriteAll(tree.Root() + "lib/locked.js", "x");
  std::filesystem::permissions(tree.Root() + "lib/locked.js", std::filesystem::perms::none);
  std::optional<AsUnprivilegedFileUser> unprivileged;
  if (geteuid() == 0) {
    Send("/js/app.js");  // leaves an open pooled connection for the request below
    for (const std::string& dir : {tree.Root(), tree.Root() + "bin", tree.Root() + "lib"}) {
      std::filesystem::permissions(dir, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    }
    unprivileged.emplace();
  }
  HttpReply reply = Send("/locked.js");
  unprivileged.reset();
  EXPECT_NE(reply.Body().find("Internal server error."), std::string::npos) << reply.Body();
  EXPECT_TRUE(LoggedStart(2, "Exception of type"));
}

// A raw HTTP exchange over loopback; returns everything the server sent.
std::string Fetch(int port, const std::string& path) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(s);
    return std::string();
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(s, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  ::close(s);
  return answer;
}

TEST_F(DispatcherTest, StopWaitsForARunningRequest) {
  std::atomic<bool> inPage{false};
  fake->page = [&](DispatchState& s) {
    inPage = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The pool and its connection are still there.
    s.data->dbConnection->QueryInt64("SELECT 1");
    s.data->reply->Write("SLOW PAGE");
  };
  std::string answer;
  std::thread client([&] { answer = Fetch(tree.Port(), "/main"); });
  while (!inPage) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  module.reset();
  client.join();
  EXPECT_NE(answer.find("SLOW PAGE"), std::string::npos) << answer;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

// Whether a stack thrown here is named with this file's lines.
bool NamesThrowsWithLines() {
  try {
    throw std::runtime_error("probe");
  } catch (const std::exception&) {
  }
  for (const std::string& line : LastExceptionCallStack()) {
    if (line.find("dispatcher_test.cpp:") != std::string::npos) return true;
  }
  return false;
}

// Stops a started module while a page runs on that nothing interrupts, lets
// the page end while the module is being destroyed, and goes on: says what
// it saw on standard error, and exits with status 3.
[[noreturn]] void CutStopThenGoOn() {
  InstallTree tree;
  auto module = std::make_unique<TQuillbookDM>(tree.ProgramDir());
  module->frontDoor.stop_wait = std::chrono::seconds(0);
  module->frontDoor.stop_interrupt_wait = std::chrono::milliseconds(0);
  std::mutex mutex;
  std::condition_variable changed;
  bool inPage = false, released = false, pageEnded = false;
  auto branches = std::make_unique<FakeBranches>();
  branches->page = [&](DispatchState& s) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      inPage = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    // The pool and its connection are still there; interrupted, the
    // request is answered 503 "The service is stopping".
    s.data->reply->Write(s.data->dbConnection->Interrupted() ? "LATE PAGE" : "NOT INTERRUPTED");
    std::lock_guard<std::mutex> lock(mutex);
    pageEnded = true;
  };
  module->web = std::move(branches);
  if (!module->Start()) {
    std::fputs("the start failed\n", stderr);
    std::exit(1);
  }
  std::string answer;
  std::thread client([&] { answer = Fetch(tree.Port(), "/main"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inPage; });
  }
  const bool cut = !module->DataModuleDestroy();
  const bool linesWhileCut = NamesThrowsWithLines();
  std::thread releaser([&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  });
  module.reset();
  bool pageEndedFirst;
  {
    std::lock_guard<std::mutex> lock(mutex);
    pageEndedFirst = pageEnded;
  }
  releaser.join();
  client.join();
  const bool linesAfter = NamesThrowsWithLines();
  std::fprintf(stderr, "cut %s; page ended first %s; answered %s; lines while cut %s; lines after %s\n",
               cut ? "yes" : "no", pageEndedFirst ? "yes" : "no",
               answer.find("The service is stopping") != std::string::npos ? "yes" : "no", linesWhileCut ? "yes" : "no",
               linesAfter ? "yes" : "no");
  std::exit(3);
}

// A stop that cuts off a request leaves the process to its owner (the
// service ends it, keeping the module): the module's destructor waits for
// the request, which still finds what it uses and is answered, and the code
// after it runs, naming call stacks with their lines again. Run in a child
// process, where ending early with status 0 would show.
TEST(DataModuleCutStop, TheModuleWaitsForTheRequestAndTheCodeAfterItRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CutStopThenGoOn(), testing::ExitedWithCode(3),
              "cut yes; page ended first yes; answered yes; lines while cut no; lines after yes");
}

// The stop interrupts the pool under a page that reads: whatever the page
// made of its failed statement (here, as the web side does, the database
// error text), the request is turned away with the server's 503, also on a
// connection opened for it, whose upkeep at the open is no change of the
// request's, and when the stop's interruption ends the open itself. The log
// says so once, as a warning of the stop's own work, when the server tells
// whether its answer went out, instead of reporting the statement or the
// open as errors. A page that stored a change first keeps its own answer.
struct InterruptedPageCase {
  const char* name;
  bool freshConnection;
  bool interruptedFirst;  // before the request takes its connection
  bool storesFirst;
  bool turnedAway;
  bool sent;
  const char* logged;
};

void PrintTo(const InterruptedPageCase& c, std::ostream* out) { *out << c.name; }

class InterruptedPageTest : public DispatcherTest, public ::testing::WithParamInterface<InterruptedPageCase> {};

TEST_P(InterruptedPageTest, IsTurnedAwayUnlessItStoredAChange) {
  const InterruptedPageCase& c = GetParam();
  fake->page = [&](DispatchState& s) {
    QuillbookDbConnection& db = *s.data->dbConnection;
    if (c.storesFirst) {
      ASSERT_EQ(db.RunWrite([&] {
        db.ExecOrThrow("INSERT INTO configs(name, value) VALUES('stored-before-the-stop', 'x')");
        return 0;
      }), 0);
    }
    module->pool->Interrupt();
    const int result = db.RunRead([&] {
      db.QueryInt64("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c");
    });
    s.data->reply->Write(result == 0 ? "PAGE" : "A database error occured.");
  };
  // A request before it leaves this thread a connection to take again; with
  // every free connection taken, the request opens one of its own.
  Send("/js/app.js");
  std::vector<QuillbookDbConnection*> held;
  while (c.freshConnection && module->pool->Busy() < module->pool->Open()) held.push_back(module->pool->Acquire());
  const size_t openBefore = module->pool->Open();
  if (c.interruptedFirst) module->pool->Interrupt();
  HttpReply reply = Send("/main");
  for (QuillbookDbConnection* connection : held) module->pool->Release(connection);

  EXPECT_EQ(module->pool->Open() > openBefore, c.freshConnection && !c.interruptedFirst);
  EXPECT_EQ(reply.TurnedAway(), c.turnedAway);
  if (!c.interruptedFirst) {
    EXPECT_EQ(reply.Body().rfind("A database error occured.", 0), 0u) << reply.Body();
  }
  const auto stopLines = [&] {
    std::lock_guard<std::mutex> guard(logMutex);
    std::vector<std::string> lines;
    for (const auto& [level, text] : logged) {
      if (level <= LOG_ERROR) ADD_FAILURE() << text;
      if (text.rfind("Request interrupted by the stop of the service: /main", 0) == 0) {
        EXPECT_EQ(level, LOG_WARNING);
        lines.push_back(text);
      }
    }
    return lines;
  };
  EXPECT_EQ(stopLines(), std::vector<std::string>{}) << "said before its answer went out";
  reply.TellSent(c.sent);
  EXPECT_EQ(stopLines(), std::vector<std::string>{std::string("Request interrupted by the stop of the service: /main") +
                                                  c.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Stop, InterruptedPageTest,
    ::testing::Values(
        InterruptedPageCase{"OnItsOwnConnection", false, false, false, true, true, ", answered 503"},
        InterruptedPageCase{"OnAConnectionOpenedForIt", true, false, false, true, true, ", answered 503"},
        InterruptedPageCase{"WhileItsConnectionOpens", true, true, false, true, true, ", answered 503"},
        InterruptedPageCase{"WhoseClientLeft", false, false, false, true, false,
                            ", its 503 did not go out: the connection closed first"},
        InterruptedPageCase{"AfterItStoredAChange", false, false, true, false, true,
                            ", after it stored a change: it keeps its answer"}),
    [](const ::testing::TestParamInfo<InterruptedPageCase>& info) { return std::string(info.param.name); });

// Branches that name no client of their own put a request in its address's
// line, counted as the front door counts it: an IPv6 client by its /64, so
// one host does not get a line per address of its prefix.
TEST(WebBranchesTest, WithoutASessionTheClientIsItsAddressAsTheFrontDoorCountsIt) {
  FakeBranches branches;
  const struct {
    const char* peer;
    const char* client;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb:cccc:dddd:9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(branches.ClientKey(HttpRequest("GET", "/", c.peer, {})), c.client) << c.peer;
  }
}

TEST(RequestEntry, LoopbackPeers) {
  for (const char* peer : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsLoopbackPeer(peer)) << peer;
  for (const char* peer : {"", "10.0.0.1", "128.0.0.1", "::2", "::ffff:10.0.0.1", "localhost", "127.0.0.1 "}) {
    EXPECT_FALSE(IsLoopbackPeer(peer)) << peer;
  }
}

TEST(RequestEntry, ErrorPageEscapes) {
  EXPECT_EQ(ErrorPageHtml("a<b", "c&'d"), "<html><body><h3>a&lt;b</h3><p>c&amp;&#39;d</body></html>");
}

}  // namespace
