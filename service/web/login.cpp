// Sessions, cookies, login and logout: everything between the request front
// and the logged-in point.
#include "common/hashing_turns.h"
#include "common/log_support.h"
#include "common/password_hash.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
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

// Ends the request's session and tells the browser to forget it.
void DropSession(WebFront& front, DispatchState& state) {
  TRequestData& data = *state.data;
  front.Sessions().Close(state.sessionId);
  data.session.reset();
  state.sessionId.clear();
  data.reply->SetCookie("session", "-", SessionCookieAttributes(data));
}

}  // namespace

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
  bool ok = false;
  const std::string address = request.PeerAddr();
  if (const FailedLogins::Check check(failedLogins, address); check.Started()) {
    // The password is checked whatever wrong ones this address sent before:
    // its checks wait their turn behind each other, not in front of other
    // clients'.
    const HashingQueueScope queue(address);
    const bool known = found && user.enabled;
    QuillbookDbConnection::PasswordCheck checked;
    // The check waits for its hashing turn and then takes a core for a
    // while: a burst of logins must not hold (or open) a connection each.
    data.WaitWithoutConnection([&] {
      if (!known) {
        // As long as a real check: the answer time tells no user names.
        VerifyPassword(password, DummyPasswordHash());
        return;
      }
      try {
        checked = QuillbookDbConnection::CheckUserPassword(user, password);
      } catch (const std::exception& e) {
        LogException(e, data.LogWriter());
      }
    });
    if (known) {
      try {
        ok = data.dbConnection->KeepPasswordCheck(user, checked);
      } catch (const std::exception& e) {
        LogException(e, data.LogWriter());
        ok = false;
      }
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
