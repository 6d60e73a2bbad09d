// Sessions, cookies, login and logout: everything between the request front
// and the logged-in point.
#include <algorithm>
#include <any>
#include <memory>

#include "common/errors.h"
#include "common/hashing_turns.h"
#include "common/log_support.h"
#include "common/password_hash.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/http/parked_request.h"
#include "platform/http/url_coding.h"
#include "service/db/connection.h"
#include "service/runtime/request_data.h"
#include "service/web/page_template.h"
#include "service/web/session_permissions.h"
#include "service/web/web_front.h"
#include "service/web/web_messages.h"
#include "service/web/web_safety.h"

namespace {

void Log(const TRequestData& data, int level, const std::string& text) {
  data.Log(level, text);
}

SessionClient ClientOf(const HttpRequest& request) {
  return SessionClient{request.PeerAddr(), request.GetHeader("X-Forwarded-For")};
}

// The outcome of a login's password check, done off the request workers
// while the request is parked, and read when its handler runs again.
struct PasswordVerdict {
  bool checked = false;  // false: the check was never made (the service stops)
  std::int64_t userId = -1;
  std::string storedHash;  // what the password was checked against
  QuillbookDbConnection::PasswordCheck result;
  std::string failure;  // the text of an exception of the check
};

// A login whose password could not be checked (the checks' queue is full)
// is told so, never that its password is wrong.
void RefuseUnchecked(TRequestData& data) {
  data.reply->SetStatus(503, "Service Unavailable");
  data.reply->SetHeader("Retry-After", "2");
  data.AddMessage(WEBMSG_ERR, Html::Literal("Too many login attempts at once. Please try again in a moment."));
}

// Ends the request's session and tells the browser to forget it.
void DropSession(WebFront& front, DispatchState& state) {
  TRequestData& data = *state.data;
  front.Sessions().Close(state.sessionId);
  data.session.reset();
  state.sessionId.clear();
  data.reply->SetCookie("session", "-", SessionCookieAttributes(data));
}

}  // namespace

PasswordChecks::Limits PasswordCheckLimits() {
  PasswordChecks::Limits limits;
  limits.threads = HashingTurns::Shared().Slots();
  limits.runningPerAddress = std::max<size_t>(1, limits.threads / 2);
  limits.waitingPerAddress = 32;
  limits.waiting = 1024;
  return limits;
}

std::string SessionCookieAttributes(const TRequestData& data) {
  const bool https = data.env != nullptr && data.env->https;
  return std::string("; Path=/; HttpOnly; SameSite=Lax") + (https ? "; Secure" : "");
}

bool WebFront::SessionAndLogin(DispatchState& state) {
  TRequestData& data = *state.data;
  HttpRequest& request = *data.request;

  // Cookie test: the page script sets the cookie "a" where cookies work.
  state.cookiesAllowed = false;
  if (!request.Cookie().GetValue("a").empty()) {
    state.cookiesAllowed = true;
    Log(data, LOG_TRACE, "CK allowed");
  } else if (!request.Query().GetValue("ct").empty() || !request.Params().GetValue("ct").empty() ||
             !request.Query().GetValue("session").empty() || !request.Params().GetValue("session").empty()) {
    Log(data, LOG_TRACE, "CK unavailable");
  }

  // The session id: posted, in the address, or in the cookie ("-" is what a
  // logout leaves there).
  std::string sessionId = request.Params().GetValue("session");
  if (sessionId.empty()) sessionId = request.Query().GetValue("session");
  if (sessionId.empty()) {
    sessionId = request.Cookie().GetValue("session");
    if (sessionId == "-") sessionId.clear();
  }
  data.session = sessions_.Find(sessionId, ClientOf(request));
  state.sessionId = data.session ? sessionId : std::string();
  if (!sessionId.empty() && !data.session && request.Params().GetValue("act") != "logout") {
    data.AddMessage(WEBMSG_ERR, Html::Literal("Session has expired (or is invalid)."));
  }

  if (!data.session && TryLogin(state)) return false;

  // The action is named by the posted body only: no address changes data.
  state.actionName = request.Params().GetValue("act");
  const std::string query = request.QueryText();
  if (!query.empty()) request.Params().AddText(query);

  bool loggedOut = false;
  if (data.session) {
    Log(data, state.actionName.empty() ? 6 : LOG_USER,
        "sessionid: " + SessionLogTag(state.sessionId) + " Params: " + LogSafe(MaskedParamsText(request.Params())));
    if (state.actionName == "logout") {
      Log(data, LOG_TRACE, "closed session: " + SessionLogTag(state.sessionId));
      DropSession(*this, state);
      loggedOut = true;
    }
  }

  if (data.session && !loggedOut) {
    data.user = User();
    data.user.id = data.session->GetInt("userid");
    bool found = false;
    ReportResult(data, data.dbConnection->TryLoadUser(data.user, found));
    // A user who was deleted or disabled since the login loses the session
    // at once, not when it expires.
    if (!found || !data.user.enabled) {
      DropSession(*this, state);
      data.user = User();
      data.AddMessage(WEBMSG_ERR, Html::Literal("User does not exist in the system."));
      loggedOut = true;
    }
  }

  if (!data.session || loggedOut) {
    WriteLoginPage(state);
    return false;
  }
  return true;
}

bool WebFront::TryLogin(DispatchState& state) {
  TRequestData& data = *state.data;
  HttpRequest& request = *data.request;
  HttpReply& reply = *data.reply;

  const std::string login = URL_Decode(request.Params().GetValue("userlogin"));
  const std::string password = URL_Decode(request.Params().GetValue("passwrd"));
  const std::string returnUrl = URL_Decode(request.Params().GetValue("returnurl"));
  if (login.empty()) return false;

  User user;
  user.usr = login;
  bool found = false;
  ReportResult(data, data.dbConnection->TryLoadUser(user, found));
  const bool known = found && user.enabled;
  const std::string address = request.PeerAddr();

  const auto* verdict = std::any_cast<std::shared_ptr<PasswordVerdict>>(&request.Carried());
  if (verdict == nullptr) {
    // The check waits its turn and hashes on threads of its own; the
    // request is parked meanwhile, holding no worker and no connection.
    auto outcome = std::make_shared<PasswordVerdict>();
    outcome->userId = known ? user.id : -1;
    outcome->storedHash = known ? user.pwd : std::string();
    auto parked = std::make_shared<ParkedRequest>();
    const bool queued = passwordChecks.Submit(
        address, [outcome, parked, password, user, known](bool check) {
          if (check && !parked->Abandoned()) {
            // The turns between addresses are taken here already: the hash
            // itself queues as the service's own, bounded only in number.
            try {
              if (known) {
                outcome->result = QuillbookDbConnection::CheckUserPassword(user, password);
              } else {
                // As long as a real check: the answer time tells no user names.
                VerifyPassword(password, DummyPasswordHash());
              }
            } catch (const std::exception& e) {
              outcome->failure = e.what();
            }
            outcome->checked = true;
          }
          parked->Resume();
        },
        failedLogins.Guessing(address));
    if (!queued) {
      Log(data, LOG_USER, "Login attempt not checked, too many at once from: " + LogSafe(address));
      RefuseUnchecked(data);
      // Held back as a wrong answer is: an address whose checks cannot wait
      // any more gets its refusals no faster than its wrong answers, so its
      // clients do not spin on them.
      reply.DelayBy(failedLogins.Failed(address));
      return false;
    }
    request.Carried() = outcome;
    reply.Park(parked);
    return true;
  }

  const PasswordVerdict& outcome = **verdict;
  if (!outcome.checked) {
    RefuseUnchecked(data);
    return false;
  }
  if (!outcome.failure.empty()) LogException(Exception(outcome.failure), data.LogWriter());
  // The verdict holds only for the account as it was checked: a password
  // changed (or a user disabled) meanwhile is not logged in with.
  bool ok = false;
  if (known && outcome.userId == user.id && outcome.storedHash == user.pwd) {
    try {
      ok = data.dbConnection->KeepPasswordCheck(user, outcome.result);
    } catch (const std::exception& e) {
      LogException(e, data.LogWriter());
      ok = false;
    }
  }
  if (!ok) {
    const std::chrono::milliseconds wait = failedLogins.Failed(address);
    Log(data, LOG_USER, "Failed login attempt for: " + LogSafe(login));
    data.AddMessage(WEBMSG_ERR, Html::Literal("Invalid username and/or password."));
    // The reply waits out the pause in the server: no worker and no
    // database connection is held meanwhile.
    reply.DelayBy(wait);
    if (pause) pause(static_cast<int>(wait.count()));
    return false;
  }

  data.user = user;
  std::shared_ptr<WebSession> session = sessions_.Open(ClientOf(request), sessionKeepAlive);
  data.session = session;
  state.sessionId = session->Id();
  session->Set("userid", data.user.id);
  const int rightsRead = StorePermissionFlags(state, *session);
  if (rightsRead != 0) {
    // No half-made session: the browser gets no cookie for it, and the
    // login page says why.
    sessions_.Close(session->Id());
    data.session.reset();
    state.sessionId.clear();
    data.user = User();
    ReportResult(data, rightsRead);
    return false;
  }
  reply.SetCookie("session", session->Id(), SessionCookieAttributes(data));

  Log(data, LOG_USER,
      "login user " + std::to_string(data.user.id) + " " + LogSafe(data.user.usr) +
          " sessionid: " + SessionLogTag(session->Id()));

  std::string target = state.cookiesAllowed ? "/" : "/?session=" + session->Id();
  const std::string carried = CarriedReturnUrl(returnUrl);
  if (!carried.empty()) {
    Log(data, LOG_TRACE, "Return URL: " + LogSafe(carried));
    target += target == "/" ? "?" : "&";
    target += carried;
  }
  reply.SetHeader("Location", RedirectUrl(data, target));
  reply.Status("303 See other");
  reply.Write("We should redirect");
  return true;
}

int WebFront::StorePermissionFlags(DispatchState& state, WebSession& session) {
  TRequestData& data = *state.data;
  QuillbookDbConnection& db = *data.dbConnection;
  db.currentUser = &data.user;
  return db.RunRead([&] {
    db.LoadProjects(false);
    StorePermissions(session, ComputePermissions(db));
  });
}

void WebFront::WriteLoginPage(DispatchState& state) {
  TRequestData& data = *state.data;
  WebPage page(::CreatePageTemplate(data.env->templatesDir + "loginpage.htm", data));
  Html extra;
  const std::string query = data.request->QueryText();
  if (!query.empty()) extra += HiddenInput("returnurl", query);
  if (!state.cookiesAllowed) extra += HiddenInput("ct", "1");
  page.Set("extralogin", extra);
  data.reply->Write(page.TakeOutput());
}
