// Sessions, cookies, login and logout through the real dispatcher frame.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/hashing_turns.h"
#include "common/password_hash.h"
#include "platform/http/url_coding.h"
#include "service/runtime/request_data.h"
#include "web_test_support.h"

namespace {

class LoginTest : public ::testing::Test {
 protected:
  WebEnvironment env;
  void SetUp() override { env.Sql("INSERT OR REPLACE INTO configs(name, value) VALUES('InitDone', '1')"); }

  std::shared_ptr<WebSession> Session(const std::string& id) {
    return env.front->Sessions().Find(id, {"127.0.0.1", ""});
  }
  // The service's web side with these limits instead of the defaults.
  void UseFront(const HttpServerOptions& options) {
    auto front = std::make_unique<WebFront>(options);
    env.front = front.get();
    env.module->web = std::move(front);
  }
  // Holds every hashing slot, so that no password check starts until they
  // are given back.
  static std::vector<std::unique_ptr<HashingTurns::Turn>> TakeEveryHashingSlot() {
    HashingTurns& turns = HashingTurns::Shared();
    std::vector<std::unique_ptr<HashingTurns::Turn>> everySlot;
    for (size_t i = 0; i < turns.Slots(); ++i) everySlot.push_back(std::make_unique<HashingTurns::Turn>(turns));
    return everySlot;
  }
  static bool IsLoginPage(const Answer& answer) {
    return answer.status == 200 && Has(answer.body, "name=\"passwrd\"") && !Has(answer.body, "<!-- ");
  }
};

TEST_F(LoginTest, AdministratorLogsInWithCookieAndPermissionFlags) {
  Browser browser(env);
  const Answer login = browser.Login("admin", "qurbexo");
  EXPECT_EQ(login.status, 303);
  EXPECT_EQ(login.location, "/");
  EXPECT_EQ(login.body, "We should redirect");
  const std::string id = browser.Cookie("session");
  ASSERT_EQ(id.size(), 32u);
  ASSERT_EQ(login.cookies.size(), 1u);
  EXPECT_EQ(login.cookies[0], "session=" + id + "; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_TRUE(env.pauses.empty());

  auto session = Session(id);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetInt("userid"), 1);
  for (const char* flag : {"pm_usrgrp_read", "pm_usrgrp_mgmt", "pm_usrgrp_add", "pm_root_manage", "pm_system_read",
                           "pm_system_mgmt", "pm_fields_write", "pm_anyprj_manage", "pm_anyprj_book", "pm_anyprj_add",
                           "pm_root_readsp", "pm_spendings_page"}) {
    EXPECT_TRUE(session->GetBool(flag)) << flag;
  }
  EXPECT_TRUE(env.Logged("login user 1 admin sessionid: " + SessionLogTag(id), LOG_USER));

  const Answer page = browser.Follow(login);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page.body, "Spendings calendar")) << page.body;
  EXPECT_TRUE(Has(page.body, "ToPart('system')"));
  // The session id itself never reaches a log line.
  for (const LogLine& line : env.Logs()) EXPECT_EQ(line.text.find(id), std::string::npos) << line.text;
}

// While every hashing turn is taken, logins are parked: their handler run
// ends at once, holding no worker and no connection; a right one logs in
// once its turn came. A login from an address that guessed wrong of late,
// when the guessers' part of the queue is full, is told to try again, never
// that its password is wrong, and it does not count as a wrong one; its
// login page keeps the name typed and where to go after the login.
TEST_F(LoginTest, LoginsWaitForTheirCheckParkedAndOneThatCannotWaitIsToldSo) {
  HttpServerOptions options;
  options.password_checks_waiting_guessing = 1;
  UseFront(options);
  std::vector<std::unique_ptr<HashingTurns::Turn>> everySlot = TakeEveryHashingSlot();
  const size_t threads = PasswordChecks::LimitsFrom(options).threads;
  struct Login {
    std::unique_ptr<HttpRequest> request;
    HttpReply reply;
  };
  const auto login = [](const std::string& peer) {
    Login l{std::make_unique<HttpRequest>("POST", "/", peer,
                                          HttpRequest::HeaderList{{"Host", "h"}, {"Cookie", "a=1"}}),
            HttpReply()};
    l.request->Params().AddText("userlogin=admin&passwrd=qurbexo&returnurl=page%3Dstats%26gran%3D2");
    return l;
  };
  // One address's logins take every checking thread and wait behind them;
  // then the guesser's first waits, and its second finds no room.
  std::vector<Login> logins;
  for (size_t i = 0; i < threads + 2; ++i) logins.push_back(login("10.1.1.1"));
  env.front->failedLogins.Failed("10.3.3.3");
  logins.push_back(login("10.3.3.3"));
  for (size_t i = 0; i < logins.size(); ++i) {
    if (i == threads) {
      while (env.front->passwordChecks.Running() < threads) std::this_thread::yield();
    }
    env.RunOnce(*logins[i].request, logins[i].reply);
    ASSERT_NE(logins[i].reply.Parked(), nullptr) << i;
  }
  EXPECT_EQ(env.module->pool->Busy(), 0u);
  Login refused = login("10.3.3.3");
  env.DispatchAsServer(*refused.request, refused.reply);
  EXPECT_EQ(refused.reply.StatusCode(), 503);
  EXPECT_EQ(refused.reply.GetHeader("Retry-After"), "2");
  EXPECT_TRUE(refused.reply.ClosesConnection());
  EXPECT_EQ(refused.reply.Delay().count(), 0) << "no wrong answer: nothing to hold back";
  const std::string& page = refused.reply.Body();
  EXPECT_TRUE(Has(page, "<div class='msgbox_ERR'>Too many login attempts at once. Please try again in a moment.</div>"))
      << page;
  EXPECT_FALSE(Has(page, "Invalid username and/or password."));
  EXPECT_TRUE(Has(page, "name=\"userlogin\" value=\"admin\"")) << page;
  EXPECT_TRUE(Has(page, "<input type='hidden' name='returnurl' value='page=stats&amp;gran=2'>")) << page;

  // Another address still has its own room.
  Browser other(env);
  other.peer = "10.2.2.2";
  std::thread client([&] { EXPECT_EQ(other.Login("admin", "qurbexo").status, 303); });
  everySlot.clear();
  for (size_t i = 0; i < logins.size(); ++i) {
    const std::shared_ptr<ParkedRequest> parked = logins[i].reply.Parked();
    std::promise<void> resumed;
    std::future<void> done = resumed.get_future();
    if (!parked->Attach([&resumed] { resumed.set_value(); })) done.wait();
    env.DispatchAsServer(*logins[i].request, logins[i].reply);
    EXPECT_EQ(logins[i].reply.StatusCode(), 303) << i;
  }
  client.join();
  EXPECT_TRUE(env.pauses.empty()) << "no right password was counted as wrong";
}

// A login whose check cannot start in time is told so in words that fit
// its address: where the address is making attempts (another check of it
// waiting or running, or a wrong password of late), that there are too many
// at once; where the login is its address's only attempt, that the server
// is busy, as the front door says, for that user did nothing too often. A
// browser's form shows it on the login page, the page script gets the bare
// text.
TEST_F(LoginTest, ALoginNotCheckedInTimeIsToldWhyInWordsThatFitItsAddress) {
  HttpServerOptions options;
  options.hashing_budget_bytes = HashingTurns::kBytesPerHash;  // one checking thread
  options.password_check_deadline = std::chrono::seconds(1);
  UseFront(options);
  std::vector<std::unique_ptr<HashingTurns::Turn>> everySlot = TakeEveryHashingSlot();
  const std::string login = "userlogin=admin&passwrd=qurbexo";
  const std::string busy = "The server is busy. Please try again in a moment.";
  const std::string tooMany = "Too many login attempts at once. Please try again in a moment.";
  struct Login {
    std::unique_ptr<HttpRequest> request;
    HttpReply reply;
  };
  const auto post = [](const std::string& peer, const std::string& body) {
    Login l{std::make_unique<HttpRequest>("POST", "/", peer,
                                          HttpRequest::HeaderList{{"Host", "h"}, {"Cookie", "a=1"}}),
            HttpReply()};
    l.request->SetBody(body);
    l.request->Params().AddText(body);
    return l;
  };
  // 10.4.0.9's first login takes the one thread and waits for a hashing
  // slot; every login after it waits past its deadline.
  Login running = post("10.4.0.9", login);
  ASSERT_NE(env.RunOnce(*running.request, running.reply), nullptr);
  while (env.front->passwordChecks.Running() < 1) std::this_thread::yield();
  env.front->failedLogins.Failed("10.4.0.4");
  const struct {
    const char* what;
    std::string peer, body;
    std::string text;
    bool page;  // the login page, else the bare text
  } cases[] = {
      {"its address's only attempt", "10.4.0.1", login, busy, true},
      {"its address's only attempt, from the page script", "10.4.0.2", login + "&async=1", busy, false},
      {"beside its address's check running", "10.4.0.9", login, tooMany, true},
      {"beside another of its address waiting", "10.4.0.3", login, tooMany, true},
      {"the other of them", "10.4.0.3", login, tooMany, true},
      {"after a wrong password of its address", "10.4.0.4", login, tooMany, true},
  };
  std::vector<Login> logins;
  for (const auto& c : cases) {
    logins.push_back(post(c.peer, c.body));
    ASSERT_NE(env.RunOnce(*logins.back().request, logins.back().reply), nullptr) << c.what;
  }
  for (size_t i = 0; i < logins.size(); ++i) {
    const auto& c = cases[i];
    HttpReply& reply = logins[i].reply;
    std::promise<void> resumed;
    std::future<void> done = resumed.get_future();
    if (!reply.Parked()->Attach([&resumed] { resumed.set_value(); })) done.wait();
    env.DispatchAsServer(*logins[i].request, reply);
    EXPECT_EQ(reply.StatusCode(), 503) << c.what;
    EXPECT_EQ(reply.GetHeader("Retry-After"), "2") << c.what;
    EXPECT_TRUE(reply.ClosesConnection()) << c.what;
    if (c.page) {
      EXPECT_TRUE(Has(reply.Body(), "<div class='msgbox_ERR'>" + c.text + "</div>")) << c.what << reply.Body();
      EXPECT_TRUE(Has(reply.Body(), "name=\"userlogin\" value=\"admin\"")) << c.what;
    } else {
      EXPECT_EQ(reply.Body(), c.text) << c.what;
      EXPECT_EQ(reply.GetHeader("Content-Type"), "text/plain; charset=utf-8") << c.what;
    }
  }
  everySlot.clear();
  const std::shared_ptr<ParkedRequest> parked = running.reply.Parked();
  std::promise<void> resumed;
  std::future<void> done = resumed.get_future();
  if (!parked->Attach([&resumed] { resumed.set_value(); })) done.wait();
  env.DispatchAsServer(*running.request, running.reply);
  EXPECT_EQ(running.reply.StatusCode(), 303);
  EXPECT_TRUE(env.pauses.empty()) << "no login refused unchecked counts as a wrong one";
}

TEST_F(LoginTest, UnderHttpsTheCookieIsSecure) {
  env.module->https = true;
  env.module->BuildWebEnv(-1);
  Browser browser(env);
  const Answer login = browser.Login("admin", "qurbexo");
  EXPECT_EQ(login.location, "/");
  ASSERT_EQ(login.cookies.size(), 1u);
  EXPECT_EQ(login.cookies[0], "session=" + browser.Cookie("session") + "; Path=/; HttpOnly; SameSite=Lax; Secure");
}

TEST_F(LoginTest, FailedLoginsGiveOneMessageAndThePause) {
  env.Sql("UPDATE users SET enabled=0 WHERE id=2");
  struct Case {
    std::string login, password;
  } cases[] = {{"admin", "wrong"}, {"admin", "QURBEXO"}, {"Admin", "qurbexo"}, {"nobody", "x"}, {"user1", "lodvyk"},
               {"admin", ""}};
  for (const Case& c : cases) {
    env.pauses.clear();
    Browser browser(env);
    const Answer answer = browser.Login(c.login, c.password);
    EXPECT_TRUE(IsLoginPage(answer)) << c.login << " " << answer.body;
    EXPECT_TRUE(Has(answer.body, "<div class='msgbox_ERR'>Invalid username and/or password.</div>")) << c.login;
    EXPECT_EQ(env.pauses, std::vector<int>{2000}) << c.login;
    EXPECT_TRUE(answer.cookies.empty());
    EXPECT_TRUE(env.Logged("Failed login attempt for: " + c.login, LOG_USER));
  }
  EXPECT_EQ(env.front->Sessions().Count(), 0u);
}

TEST_F(LoginTest, LoginNameCannotForgeLogLines) {
  Browser browser(env);
  browser.Login("x%0D%0A2026-01-01+00%3A00%3A00+5+login+user+1+admin", "y");
  EXPECT_TRUE(env.Logged("Failed login attempt for: x\\x0D\\x0A2026-01-01 00:00:00 5 login user 1 admin", LOG_USER));
  for (const LogLine& line : env.Logs()) EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
}

TEST(LoginFailureTest, LoginThatCannotReadItsRightsLeavesNoSessionBehind) {
  WebEnvironment env;
  // The password is checked, but the system grants cannot be read.
  env.Sql("ALTER TABLE sysaccess RENAME TO sysaccess_gone");
  HttpRequest request("POST", "/", "127.0.0.1", {{"Host", "h"}, {"Cookie", "a=1"}});
  request.Params().AddText("userlogin=admin&passwrd=qurbexo");
  HttpReply reply;
  env.DispatchAsServer(request, reply);
  EXPECT_TRUE(reply.SetCookieLines().empty());
  EXPECT_EQ(env.front->Sessions().Count(), 0u);
  EXPECT_TRUE(Has(reply.Body(), "A database error occured.")) << reply.Body();
  EXPECT_TRUE(Has(reply.Body(), "name=\"userlogin\"")) << "the login page again";
  EXPECT_TRUE(env.Logged("DBError. SQL: SELECT part, rights, accessor, id FROM sysaccess", LOG_ERROR));
}

TEST_F(LoginTest, LoginFieldsAreUrlDecoded) {
  env.Sql("INSERT INTO accessors(id, type) VALUES(50, 1)");
  env.Sql("INSERT INTO users(id, usr, pwd, name, accessor, manager, email, enabled, notdel) VALUES(50, 'a b%', '" +
          HashPassword("p w+%") + "', 'Odd', 50, 1, '', 1, 0)");
  Browser browser(env);
  const Answer login = browser.Login("a+b%25", "p+w%2B%25");
  EXPECT_EQ(login.status, 303) << login.body;
  EXPECT_TRUE(env.Logged("login user 50 a b%", LOG_USER));
}

TEST_F(LoginTest, CookielessBrowserCarriesTheSessionInAddressesAndForms) {
  Browser browser(env, false);
  const Answer loginPage = browser.Get("/");
  EXPECT_TRUE(IsLoginPage(loginPage));
  EXPECT_TRUE(Has(loginPage.body, "<input type='hidden' name='ct' value='1'>\r\n"));
  EXPECT_FALSE(Has(loginPage.body, "msgbox_ERR")) << "no session id given: nothing has expired";

  const Answer login = browser.Post("userlogin=user1&passwrd=lodvyk&ct=1");
  ASSERT_EQ(login.status, 303);
  const std::string prefix = "/?session=";
  ASSERT_EQ(login.location.rfind(prefix, 0), 0u) << login.location;
  const std::string id = login.location.substr(prefix.size());
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(env.Logged("CK unavailable"));

  const Answer page = browser.Follow(login);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page.body, "<input type='hidden' name='session' value='" + id + "'>\r\n")) << page.body;
  EXPECT_TRUE(Has(page.body, "<input type='hidden' name='page' value='spendings'>\r\n"));

  // The id travels in the parameters now, but never into a log line.
  EXPECT_EQ(browser.Post("act=nosuch&page=probe&session=" + id).status, 303);
  EXPECT_TRUE(env.Logged("Params: act=nosuch&page=probe&session=" + SessionLogTag(id), LOG_USER));
  for (const LogLine& line : env.Logs()) EXPECT_EQ(line.text.find(id), std::string::npos) << line.text;
}

TEST_F(LoginTest, ReturnAddressIsKeptThroughTheLogin) {
  for (bool cookies : {true, false}) {
    Browser browser(env, cookies);
    const Answer loginPage = browser.Get("/?page=stats&gran=2");
    EXPECT_TRUE(Has(loginPage.body, "<input type='hidden' name='returnurl' value='page=stats&amp;gran=2'>\r\n"));
    const Answer login =
        browser.Post("userlogin=admin&passwrd=qurbexo&returnurl=page%3Dstats%26gran%3D2%26passwrd%3Dx%26session%3Dold");
    ASSERT_EQ(login.status, 303);
    if (cookies) {
      EXPECT_EQ(login.location, "/?page=stats&gran=2");
    } else {
      const std::string& url = login.location;
      EXPECT_EQ(url.substr(url.size() - 18), "&page=stats&gran=2") << url;
      EXPECT_TRUE(Has(url, "/?session=")) << url;
      EXPECT_EQ(url.find("old"), std::string::npos) << "an old session id would outvote the new one";
    }
    EXPECT_FALSE(Has(login.location, "passwrd")) << "no password in a redirect";
  }
}

// A download's answer leaves the browser on the login form it came from: the
// login lands on the page the download belongs to, with the rest of its address.
TEST_F(LoginTest, ALoginLandsOnThePageOfADownload) {
  const struct {
    const char* returnUrl;
    const char* landing;
  } cases[] = {
      {"page=system&do=backup", "/?page=system"},
      {"page=system&DO=backup", "/?page=system"},
      {"page=users&expformat=csv&fe=0", "/?page=users&fe=0"},
      {"page=time_entry_list&format=csv&pagesize=5", "/?page=time_entry_list&pagesize=5"},
      {"format=xls&page=stats&gran=2", "/?page=stats&gran=2"},
      {"page=rproject&prj=-1&%66ormat=%78ls", "/?page=rproject&prj=-1"},
      // Pages of the same names stay pages.
      {"page=stats&format=graph", "/?page=stats&format=graph"},
      {"page=system&do=", "/?page=system&do="},
  };
  for (const auto& c : cases) {
    Browser browser(env);
    const Answer login = browser.Post("userlogin=admin&passwrd=qurbexo&returnurl=" + URL_Encode(c.returnUrl));
    ASSERT_EQ(login.status, 303);
    EXPECT_EQ(login.location, c.landing) << c.returnUrl;
  }
}

TEST_F(LoginTest, ReturnAddressCannotBreakOutOfItsAttributeOrHeader) {
  Browser browser(env);
  const Answer loginPage = browser.Get("/?x='><script>alert(1)</script>");
  EXPECT_FALSE(Has(loginPage.body, "<script>alert")) << loginPage.body;
  EXPECT_TRUE(Has(loginPage.body, "value='x=&#39;&gt;&lt;script&gt;"));
  const Answer login = browser.Post("userlogin=admin&passwrd=qurbexo&returnurl=a%0D%0ASet-Cookie:%20x=1%23y");
  EXPECT_EQ(login.location, "/?a%0D%0ASet-Cookie:%20x=1%23y");
}

TEST_F(LoginTest, TheHostHeaderNeverReachesTheRedirect) {
  for (const char* host : {"evil.example", "bad host\"<"}) {
    HttpRequest request("POST", "/", "127.0.0.1", {{"Host", host}, {"Cookie", "a=1"}});
    request.Params().AddText("userlogin=admin&passwrd=qurbexo");
    HttpReply reply;
    env.DispatchAsServer(request, reply);
    EXPECT_EQ(reply.GetHeader("Location"), "/") << host;
  }
}

TEST_F(LoginTest, LogoutEndsTheSession) {
  Browser browser(env);
  browser.Login("admin", "qurbexo");
  const std::string id = browser.Cookie("session");
  const Answer logout = browser.Post("act=logout");
  EXPECT_TRUE(IsLoginPage(logout));
  EXPECT_FALSE(Has(logout.body, "msgbox_ERR"));
  ASSERT_EQ(logout.cookies.size(), 1u);
  EXPECT_EQ(logout.cookies[0], "session=-; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(Session(id), nullptr);
  EXPECT_TRUE(env.Logged("closed session: " + SessionLogTag(id)));

  // The cookie "-" means no session: the plain login page.
  const Answer after = browser.Get("/");
  EXPECT_TRUE(IsLoginPage(after));
  EXPECT_FALSE(Has(after.body, "msgbox_ERR"));

  // The old id: expired, except for another logout.
  browser.SetCookie("session", id);
  EXPECT_TRUE(Has(browser.Get("/").body, "Session has expired (or is invalid)."));
  EXPECT_FALSE(Has(browser.Post("act=logout").body, "Session has expired"));
}

TEST_F(LoginTest, LogoutNamedOnlyInTheAddressDoesNothing) {
  Browser browser(env);
  browser.Login("admin", "qurbexo");
  const Answer page = browser.Get("/?act=logout");
  EXPECT_FALSE(IsLoginPage(page)) << page.body;
  EXPECT_NE(Session(browser.Cookie("session")), nullptr);
}

TEST_F(LoginTest, LoginFormIgnoredWhileASessionLives) {
  Browser browser(env);
  browser.Login("user1", "lodvyk");
  const std::string id = browser.Cookie("session");
  const Answer again = browser.Post("userlogin=admin&passwrd=qurbexo");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(browser.Cookie("session"), id);
  EXPECT_EQ(Session(id)->GetInt("userid"), 2);
}

TEST_F(LoginTest, DisabledOrDeletedUserLosesTheSessionAtTheNextRequest) {
  for (const char* change : {"UPDATE users SET enabled=0 WHERE id=2", "DELETE FROM users WHERE id=2"}) {
    env.Sql("INSERT OR REPLACE INTO users(id, usr, pwd, name, accessor, manager, email, enabled, notdel) VALUES(2, "
            "'user1', '" + HashPassword("lodvyk") + "', 'User 1', 2, 1, '', 1, 0)");
    Browser browser(env);
    ASSERT_EQ(browser.Login("user1", "lodvyk").status, 303);
    const std::string id = browser.Cookie("session");
    ASSERT_EQ(browser.Get("/").status, 200);
    env.Sql(change);
    const Answer answer = browser.Get("/");
    EXPECT_TRUE(IsLoginPage(answer)) << change;
    EXPECT_TRUE(Has(answer.body, "<div class='msgbox_ERR'>User does not exist in the system.</div>")) << change;
    EXPECT_EQ(browser.Cookie("session"), "-");
    EXPECT_EQ(Session(id), nullptr) << change;
  }
}

TEST_F(LoginTest, SessionExpiresAfterTheKeepAliveOnTheAppClock) {
  ScopedTestClock clock(EncodeDateTime(2026, 3, 2, 9, 0, 0, 0));
  Browser browser(env);
  browser.Login("admin", "qurbexo");
  clock.AdvanceSeconds(290);
  EXPECT_FALSE(IsLoginPage(browser.Get("/")));
  clock.AdvanceSeconds(290);
  EXPECT_FALSE(IsLoginPage(browser.Get("/"))) << "each request restarts the keep-alive";
  clock.AdvanceSeconds(301);
  const Answer expired = browser.Get("/");
  EXPECT_TRUE(IsLoginPage(expired));
  EXPECT_TRUE(Has(expired.body, "<div class='msgbox_ERR'>Session has expired (or is invalid).</div>"));
}

TEST_F(LoginTest, SessionIsRefusedToAnotherClient) {
  Browser browser(env);
  browser.Login("admin", "qurbexo");
  browser.peer = "127.0.0.2";
  EXPECT_TRUE(Has(browser.Get("/").body, "Session has expired (or is invalid)."));
}

TEST_F(LoginTest, PasswordsAndSessionIdsAreMaskedInTheParameterLog) {
  Browser browser(env);
  browser.Login("admin", "qurbexo");
  // This session's id under names of other programs' habits, and in capitals.
  const std::string id = browser.Cookie("session");
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string tag = SessionLogTag(id);
  const Answer answer =
      browser.Post("act=nosuch&page=project_list&password=pw-one&EmailPwd=pw-two&Passwrd=pw-three&importdata=pw-four"
                   "&pwd=pw-five&NewPassword=pw-six&sid=pw-seven&SessionId=pw-eight&sel=16"
                   "&sessid=" + id + "&PHPSESSID=" + id + "&sess_id=" + id + "&token=" + upper + "&sessionkey=" + id);
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.location, "/?page=project_list&sel=16");
  bool logged = false;
  for (const LogLine& line : env.Logs()) {
    EXPECT_EQ(line.text.find("pw-"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("qurbexo"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(id), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(upper), std::string::npos) << line.text;
    if (Has(line.text, "Params: act=nosuch&page=project_list&password=***&EmailPwd=***&Passwrd=***&importdata=***"
                        "&pwd=***&NewPassword=***&sid=***&SessionId=***&sel=16"
                        "&sessid=" + tag + "&PHPSESSID=" + tag + "&sess_id=" + tag + "&token=" + tag +
                        "&sessionkey=" + tag)) {
      logged = line.level == LOG_USER;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(LoginTest, UserWithoutBookingRightsStartsOnTheProjectList) {
  env.Sql("INSERT INTO accessors(id, type) VALUES(60, 1)");
  env.Sql("INSERT INTO users(id, usr, pwd, name, accessor, manager, email, enabled, notdel) VALUES(60, 'reader', '" +
          HashPassword("pw") + "', 'Reader', 60, 1, '', 1, 0)");
  Browser browser(env);
  const Answer page = browser.Follow(browser.Login("reader", "pw"));
  EXPECT_TRUE(Has(page.body, "<h1>Project list</h1>")) << page.body;
  EXPECT_FALSE(Has(page.body, "ToPart('spendings')"));
  EXPECT_FALSE(Has(page.body, "ToPart('users')"));
  auto session = Session(browser.Cookie("session"));
  EXPECT_FALSE(session->GetBool("pm_spendings_page"));
  EXPECT_FALSE(session->IsNull("pm_spendings_page")) << "every flag is stored";
}

}  // namespace

namespace {

// The server's line to a worker is a user's, whatever session or way of
// carrying it, and an address's for requests without a live session.
TEST_F(LoginTest, RequestsOfOneUserShareOneClientLineWhateverTheSession) {
  Browser first(env);
  Browser second(env, false);
  ASSERT_EQ(first.Login("admin", "qurbexo").status, 303);
  const Answer cookieless = second.Login("admin", "qurbexo");
  ASSERT_EQ(cookieless.status, 303);
  const std::string carried = cookieless.location.substr(cookieless.location.find("session=") + 8);
  const struct {
    const char* what;
    std::string target;
    HttpRequest::HeaderList headers;
    std::string client;
  } cases[] = {
      {"cookie", "/", {{"Cookie", "a=1; session=" + first.Cookie("session")}}, "user:1"},
      {"address", "/?page=stats&session=" + carried, {}, "user:1"},
      {"no session", "/", {{"Cookie", "a=1"}}, "127.0.0.1"},
      {"logged out", "/", {{"Cookie", "a=1; session=-"}}, "127.0.0.1"},
      {"unknown session", "/", {{"Cookie", "a=1; session=0123456789abcdef0123456789abcdef"}}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const HttpRequest request("GET", c.target, "127.0.0.1", c.headers);
    EXPECT_EQ(env.front->ClientKey(request), c.client) << c.what;
    // Once its head is read, by its cookie alone: the query is not read yet.
    const bool by_cookie = c.target == "/";
    EXPECT_EQ(env.front->ClientKey(request, /*head_only=*/true), by_cookie ? c.client : "127.0.0.1") << c.what;
  }
}

}  // namespace

namespace {

// The 503 the server sends for its own limits, as it reaches the page hook.
HttpReply TurnedAway(const std::string& text) {
  HttpReply reply;
  reply.SetStatus(503);
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.SetHeader("Retry-After", "2");
  reply.Write(text);
  reply.CloseConnection();
  return reply;
}

// A request turned away at the caps or the stop gets what its sender can
// show. A browser's login form (read whole, or before its body was read):
// the login page with the reason, the name typed (as text) and where to go
// after the login. Any other form: the error page with the reason and the
// ways back, carrying the session of a browser without cookies; so does a
// page the browser loads (told by Sec-Fetch-Mode, or without it by an
// Accept that asks for HTML first). The page script's requests, images,
// scripts, styles, any other GET and a background request ("async"
// non-zero, posted or in the address): the bare 503, whose text the page
// script shows.
TEST_F(LoginTest, ARequestTurnedAwayGetsThePageItsSenderCanShow) {
  const std::string busy = "The server is busy. Please try again in a moment.";
  Browser user(env);
  ASSERT_EQ(user.Login("admin", "qurbexo").status, 303);
  const std::string sessionId = user.Cookie("session");
  const std::string liveSession = "a=1; session=" + sessionId;
  const std::pair<std::string, std::string> form = {"Content-Type", "application/x-www-form-urlencoded"};
  // What Chromium sends: Sec-Fetch-* only to a secure origin (HTTPS, localhost).
  const std::pair<std::string, std::string> navigate = {"Sec-Fetch-Mode", "navigate"};
  const std::pair<std::string, std::string> document = {"Sec-Fetch-Dest", "document"};
  const std::pair<std::string, std::string> htmlFirst = {
      "Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"};
  const std::pair<std::string, std::string> anything = {"Accept", "*/*"};
  const std::pair<std::string, std::string> image = {"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"};
  enum class Shown { Text, LoginPage, ErrorPage };
  const struct {
    const char* what;
    std::string method, target, body;
    HttpRequest::HeaderList headers;
    Shown shown;
    std::string typedName, returnInput;  // the login page's, as it shows them
    std::string sessionInput;            // the error page's
  } cases[] = {
      {"login read whole", "POST", "/", "userlogin=admin&passwrd=x&returnurl=page%3Dstats%26gran%3D2",
       {form, {"Cookie", "a=1"}}, Shown::LoginPage, "admin",
       "<input type='hidden' name='returnurl' value='page=stats&amp;gran=2'>\r\n", ""},
      {"login with markup in its name", "POST", "/", "userlogin=%22%3E%3Cb%3E%27a%26&passwrd=x", {form},
       Shown::LoginPage, "&quot;&gt;&lt;b&gt;&#39;a&amp;", "", ""},
      {"login, body not read", "POST", "/", "", {form, {"Cookie", "a=1"}}, Shown::LoginPage, "", "", ""},
      {"multipart, body not read", "POST", "/", "", {{"Content-Type", "Multipart/Form-Data; boundary=b"}},
       Shown::LoginPage, "", "", ""},
      {"page, not asked by a browser", "GET", "/", "", {{"Cookie", "a=1"}}, Shown::Text, "", "", ""},
      {"page of a live session, not asked by a browser", "GET", "/?page=settings", "", {{"Cookie", liveSession}},
       Shown::Text, "", "", ""},
      {"page load", "GET", "/?page=settings", "", {{"Cookie", liveSession}, navigate, document, htmlFirst},
       Shown::ErrorPage, "", "", ""},
      {"page load over plain http (no Sec-Fetch)", "GET", "/", "", {{"Cookie", "a=1"}, htmlFirst}, Shown::ErrorPage,
       "", "", ""},
      {"page load of a browser without cookies", "GET", "/?page=stats&session=" + sessionId, "",
       {navigate, document, htmlFirst}, Shown::ErrorPage, "", "",
       "<input type='hidden' name='session' value='" + sessionId + "'>\r\n"},
      {"download loaded as a page", "GET", "/?page=stats&format=csv", "", {{"Cookie", liveSession}, navigate, document},
       Shown::ErrorPage, "", "", ""},
      {"download by the page script", "GET", "/?page=time_entry_list&format=xls", "",
       {{"Cookie", liveSession}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}, anything}, Shown::Text, "",
       "", ""},
      {"page script asking for html", "GET", "/?page=settings", "",
       {{"Cookie", liveSession}, {"Sec-Fetch-Mode", "cors"}, {"Accept", "text/html"}}, Shown::Text, "", "", ""},
      {"download by the page script over plain http", "GET", "/?page=stats&format=csv", "",
       {{"Cookie", liveSession}, anything}, Shown::Text, "", "", ""},
      {"chart image", "GET", "/?page=stats&format=graph", "",
       {{"Cookie", liveSession}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}, image}, Shown::Text, "",
       "", ""},
      {"chart image over plain http", "GET", "/?page=stats&format=graph", "", {{"Cookie", liveSession}, image},
       Shown::Text, "", "", ""},
      {"library script", "GET", "/version155/plandoru.js", "", {{"Sec-Fetch-Mode", "no-cors"}, anything},
       Shown::Text, "", "", ""},
      {"style over plain http", "GET", "/version155/plandoru.css", "", {{"Accept", "text/css,*/*;q=0.1"}},
       Shown::Text, "", "", ""},
      {"page load asking for a background reply", "GET", "/?async=1&page=spendings_weekly", "",
       {{"Cookie", liveSession}, navigate, htmlFirst}, Shown::Text, "", "", ""},
      {"background booking", "POST", "/", "async=1&page=spendings_weekly&act=add_spending",
       {form, {"Cookie", liveSession}}, Shown::Text, "", "", ""},
      {"background, asked in the address", "POST", "/?async=1", "act=add_spending", {form, {"Cookie", liveSession}},
       Shown::Text, "", "", ""},
      {"async zero", "POST", "/", "async=0&act=add_spending", {form, {"Cookie", liveSession}}, Shown::ErrorPage, "",
       "", ""},
      {"settings form", "POST", "/", "act=edit_settings&page=settings&cf=EUR", {form, {"Cookie", liveSession}},
       Shown::ErrorPage, "", "", ""},
      {"form of a browser without cookies", "POST", "/", "act=add_spending&session=" + sessionId, {form},
       Shown::ErrorPage, "", "", "<input type='hidden' name='session' value='" + sessionId + "'>\r\n"},
      {"logout form", "POST", "/", "act=logout", {form, {"Cookie", "a=1"}}, Shown::ErrorPage, "", "", ""},
      {"login posted elsewhere", "POST", "/?page=stats", "userlogin=admin", {form}, Shown::ErrorPage, "", "", ""},
      {"no form, body not read", "POST", "/", "", {{"Content-Type", "text/plain"}}, Shown::ErrorPage, "", "", ""},
      {"form of a live session, body not read", "POST", "/", "", {form, {"Cookie", liveSession}}, Shown::ErrorPage,
       "", "", ""},
  };
  for (const auto& c : cases) {
    HttpRequest request(c.method, c.target, "127.0.0.1", c.headers);
    request.SetBody(c.body);
    request.Params().AddText(c.body);
    HttpReply reply = TurnedAway(busy);
    env.front->TurnedAwayPage(env.module->webEnv, request, busy, reply);
    EXPECT_EQ(reply.StatusCode(), 503) << c.what;
    EXPECT_EQ(reply.GetHeader("Retry-After"), "2") << c.what;
    EXPECT_TRUE(reply.ClosesConnection()) << c.what;
    if (c.shown == Shown::Text) {
      EXPECT_EQ(reply.Body(), busy) << c.what;
      EXPECT_EQ(reply.GetHeader("Content-Type"), "text/plain; charset=utf-8") << c.what;
      continue;
    }
    const std::string& body = reply.Body();
    EXPECT_EQ(reply.GetHeader("Content-Type"), "text/html; charset=utf-8") << c.what;
    EXPECT_TRUE(Has(body, "<div class='msgbox_ERR'>" + busy + "</div>")) << body;
    EXPECT_FALSE(Has(body, "<%")) << body;
    if (c.shown == Shown::ErrorPage) {
      EXPECT_TRUE(Has(body, "<title>Service unavailable - Merrow Plandoru</title>")) << c.what;
      EXPECT_TRUE(Has(body, "<form method=\"get\" action=\"/\" class=\"form-actions\">\n      " + c.sessionInput +
                                "\n      <button type=\"submit\" class=\"btn btn-primary\">Start page</button>"))
          << body;
      EXPECT_TRUE(Has(body, "<a class=\"btn\" href=\"/\" data-nav=\"back\">Go back</a>")) << c.what;
      // A page loaded with a session may be the one after a save: the change
      // may be stored already.
      const bool signedIn = c.target.find("session=") != std::string::npos ||
                            std::any_of(c.headers.begin(), c.headers.end(),
                                        [&](const auto& header) { return header.second == liveSession; });
      EXPECT_EQ(Has(body, "may be stored already"), c.method == "GET" && signedIn) << c.what;
      EXPECT_FALSE(Has(body, "name=\"passwrd\"")) << c.what;
      // Drawn from the user's record, which a stop cannot read.
      EXPECT_FALSE(Has(body, "Logged in as") || Has(body, "menuitem")) << c.what;
      continue;
    }
    EXPECT_TRUE(Has(body, "id=\"login-form\"") && Has(body, "name=\"passwrd\"")) << c.what;
    EXPECT_TRUE(Has(body, "name=\"userlogin\" value=\"" + c.typedName + "\"")) << c.what;
    if (c.returnInput.empty()) {
      EXPECT_FALSE(Has(body, "name='returnurl'")) << c.what;
    } else {
      EXPECT_TRUE(Has(body, c.returnInput)) << c.what;
    }
  }
  // Its script and style may be turned away too: "Go back" leads to the
  // page the browser came from when that is one of this server's.
  const struct {
    const char* referer;
    const char* back;
  } backs[] = {
      {"http://plandoru.example:9980/?page=projects&sel=3", "/?page=projects&amp;sel=3"},
      {"https://elsewhere.example/?page=projects", "/"},
      {"http://plandoru.example:9980//elsewhere.example/", "/"},
      // Browsers drop tabs and line breaks inside a link: each of these
      // would lead to elsewhere.example.
      {"http://plandoru.example:9980/\t/elsewhere.example/x", "/"},
      {"http://plandoru.example:9980/\t\\elsewhere.example/x", "/"},
      {"http://plandoru.example:9980/\n/elsewhere.example/x", "/"},
      {"http://plandoru.example:9980/\r\n\\elsewhere.example/x", "/"},
      {"http://plandoru.example:9980/?page=x\x01y", "/"},
      {"http://plandoru.example:9980/?page=x\x7fy", "/"},
      {"http://plandoru.example:9980/?q=\"><script>alert(1)</script>", "/?q=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"", "/"},
  };
  for (const auto& b : backs) {
    HttpRequest request("GET", "/?page=settings", "127.0.0.1",
                        {{"Host", "plandoru.example:9980"}, {"Referer", b.referer}, navigate, htmlFirst});
    HttpReply reply = TurnedAway(busy);
    env.front->TurnedAwayPage(env.module->webEnv, request, busy, reply);
    EXPECT_TRUE(Has(reply.Body(), std::string("<a class=\"btn\" href=\"") + b.back + "\" data-nav=\"back\">"))
        << b.referer;
  }
}

// The page is the one a refused login gets (the same message box, the
// cookie test's field for a browser without cookies, the request's own
// form values), and the server asks for it on its event threads: all but
// those values is made once per reason and kept, never read from disk
// again; so is the error page of any other form.
TEST_F(LoginTest, TheTurnedAwayPagesAreMadeOncePerReason) {
  const std::string stopping = "The service is stopping";
  const auto turnAway = [&](const std::string& cookie, const std::string& body) {
    HttpRequest request("POST", "/", "127.0.0.1", {{"Cookie", cookie}});
    request.Params().AddText(body);
    HttpReply reply = TurnedAway(stopping);
    env.front->TurnedAwayPage(env.module->webEnv, request, stopping, reply);
    return reply.TakeBody();
  };
  const std::string annForm = "userlogin=ann&passwrd=x&returnurl=page%3Dstats";
  const std::string bobForm = "userlogin=bob&passwrd=y";
  const std::string ann = turnAway("a=1", annForm);
  const std::string bob = turnAway("", bobForm);
  TRequestData data;
  data.env = &env.module->webEnv;
  data.AddMessage(WEBMSG_ERR, Html::Text(stopping));
  EXPECT_EQ(ann, LoginPageText(data, LoginForm{"page=stats", true, "ann"}));
  EXPECT_EQ(bob, LoginPageText(data, LoginForm{"", false, "bob"}));
  EXPECT_TRUE(Has(bob, "name='ct'"));

  // Another form's error page likewise, its session input the request's own.
  Browser admin(env);
  ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
  const std::string sessionId = admin.Cookie("session");
  const std::string kept = turnAway("a=1", "act=edit_settings&cf=EUR");
  const std::string carried = turnAway("", "act=edit_settings&session=" + sessionId);
  EXPECT_TRUE(Has(kept, "<div class='msgbox_ERR'>" + stopping + "</div>")) << kept;
  EXPECT_TRUE(Has(carried, "name='session' value='" + sessionId + "'")) << carried;

  std::filesystem::remove(env.module->templatesDir + "loginpage.htm");
  std::filesystem::remove(env.module->templatesDir + "errorpage.htm");
  EXPECT_EQ(turnAway("a=1", annForm), ann);
  EXPECT_EQ(turnAway("", bobForm), bob);
  EXPECT_EQ(turnAway("a=1", "act=edit_settings&cf=EUR"), kept);
  EXPECT_EQ(turnAway("", "act=edit_settings&session=" + sessionId), carried);
}

}  // namespace
