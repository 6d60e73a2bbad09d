#pragma once
// Test support for the web side: a data module on a fresh database and a
// private installation tree (the real templates plus small probe templates),
// driven through the real dispatcher without a socket, and a browser that
// keeps its cookies.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/http/parked_request.h"
#include "service/db/pool.h"
#include "service/db/statement.h"
#include "service/runtime/quillbook_dm.h"
#include "service/web/web_front.h"
#include "tests/common/temp_dir.h"

struct LogLine {
  int level;
  std::string text;
};

// One answer of the dispatcher.
struct Answer {
  int status = 0;
  std::string body;
  std::string location;
  std::vector<std::string> cookies;  // Set-Cookie lines
  HttpReply reply;
};

class WebEnvironment {
 public:
  WebEnvironment() {
    std::filesystem::create_directories(dir.path() + "bin");
    std::filesystem::create_directories(dir.path() + "data");
    std::filesystem::copy(PLANDORU_TEMPLATES_DIR, dir.path() + "templates",
                          std::filesystem::copy_options::recursive);
    // Probe templates: every common value between bars.
    WriteFileBytes(dir.path() + "templates/probe.htm",
                  "[messages:<%messages%>][login:<%login_name%>][menu:<%mainmenu%>][firstb:<%firstb%>]"
                  "[vvv:<%vvv%>][product:<%product_name%> <%product_version%>][value:<%value%>]");
    module = std::make_unique<TQuillbookDM>(dir.path() + "bin/");
    module->templatesDir = dir.path() + "templates/";
    module->logHook = [this](int level, const std::string& text) {
      std::lock_guard<std::mutex> guard(logLock);
      logs.push_back({level, text});
    };
    module->pool = std::make_unique<QuillbookDbPool>();
    module->pool->SetTemplatePath(PLANDORU_REF_DB);
    module->pool->SetPath(dir.path() + "data/quillbook.db");
    module->pool->logCallback = module->LogWriter();
    auto web = std::make_unique<WebFront>();
    web->pause = [this](int ms) { pauses.push_back(ms); };
    front = web.get();
    module->web = std::move(web);
    module->BuildWebEnv(-1);  // no server: the start would build it
  }

  // The module logs while it stops: it goes before the log it writes to.
  ~WebEnvironment() { module.reset(); }

  // Runs SQL on a connection of the pool (set-up of a test).
  void Sql(const std::string& sql) {
    PooledConnection connection(*module->pool);
    connection->ExecOrThrow(sql);
  }

  Answer Send(const std::string& method, const std::string& target, const std::string& body,
              const std::string& cookieHeader, const std::string& peer = "127.0.0.1",
              HttpRequest::HeaderList extra = {}) {
    HttpRequest::HeaderList headers = {{"Host", "plandoru.test:9980"}};
    if (!cookieHeader.empty()) headers.push_back({"Cookie", cookieHeader});
    for (auto& h : extra) headers.push_back(h);
    HttpRequest request(method, target, peer, headers);
    request.SetBody(body);
    request.Params().AddText(body);
    Answer answer;
    DispatchAsServer(request, answer.reply);
    answer.status = answer.reply.StatusCode();
    answer.body = answer.reply.Body();
    answer.location = answer.reply.GetHeader("Location");
    answer.cookies = answer.reply.SetCookieLines();
    return answer;
  }

  // Runs the request as the server does: a parked request (a login waiting
  // for its password check) runs again, with a fresh reply, once resumed.
  void DispatchAsServer(HttpRequest& request, HttpReply& reply) {
    while (const std::shared_ptr<ParkedRequest> parked = RunOnce(request, reply)) {
      std::promise<void> resumed;
      std::future<void> done = resumed.get_future();
      if (!parked->Attach([&resumed] { resumed.set_value(); })) done.wait();
    }
  }
  // One run of the request, as the server makes it: the parked token, or
  // null when the reply is final.
  std::shared_ptr<ParkedRequest> RunOnce(HttpRequest& request, HttpReply& reply) {
    return RunParkable(
        [this](HttpRequest& r, HttpReply& a) {
          if (throughRequestEntry) {
            module->DataReceived(r, a);
          } else {
            module->DispatchRequest(r, a, module->pool.get());
          }
        },
        request, reply);
  }
  // Through the request entry the server calls (its framing headers, its
  // rules for failures and the stop) instead of the dispatcher alone.
  bool throughRequestEntry = false;

  // The first column of the first row of a query ("" without a row).
  std::string SqlText(const std::string& sql) {
    PooledConnection connection(*module->pool);
    Statement query(*connection, sql);
    return query.Step() ? query.ColumnText(0) : std::string();
  }

  bool Logged(const std::string& part, int maxLevel = 99) {
    std::lock_guard<std::mutex> guard(logLock);
    for (const LogLine& line : logs)
      if (line.level <= maxLevel && line.text.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<LogLine> Logs() {
    std::lock_guard<std::mutex> guard(logLock);
    return logs;
  }

  TempDir dir;
  std::unique_ptr<TQuillbookDM> module;
  WebFront* front = nullptr;
  std::vector<int> pauses;
  std::mutex logLock;
  std::vector<LogLine> logs;
};

// A browser: keeps the cookies the service sets, sends the cookie "a" when
// it keeps cookies at all.
class Browser {
 public:
  Browser(WebEnvironment& env, bool keepsCookies = true) : env_(env), keepsCookies_(keepsCookies) {
    if (keepsCookies) cookies_["a"] = "1";
  }

  Answer Get(const std::string& target) { return Take(env_.Send("GET", target, "", CookieHeader(), peer)); }
  Answer Post(const std::string& body, const std::string& target = "/") {
    return Take(env_.Send("POST", target, body, CookieHeader(), peer));
  }
  // Follows a redirect of the service (its Location is a path and query).
  Answer Follow(const Answer& redirect) { return Get(redirect.location); }
  Answer Login(const std::string& user, const std::string& password) {
    return Post("userlogin=" + user + "&passwrd=" + password);
  }
  std::string Cookie(const std::string& name) const {
    auto it = cookies_.find(name);
    return it == cookies_.end() ? std::string() : it->second;
  }
  void SetCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  std::string peer = "127.0.0.1";

 private:
  std::string CookieHeader() const {
    std::string header;
    for (const auto& [name, value] : cookies_) header += (header.empty() ? "" : "; ") + name + "=" + value;
    return header;
  }
  Answer Take(Answer answer) {
    if (keepsCookies_) {
      for (const std::string& line : answer.cookies) {
        const size_t eq = line.find('=');
        const size_t end = line.find(';');
        cookies_[line.substr(0, eq)] = line.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
      }
    }
    return answer;
  }
  WebEnvironment& env_;
  bool keepsCookies_;
  std::map<std::string, std::string> cookies_;
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
