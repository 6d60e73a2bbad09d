// Sessions, cookies, login and logout: everything between the request front
// and the logged-in point.
#include <algorithm>
#include <memory>

#include "common/errors.h"
#include "common/log_support.h"
#include "common/password_hash.h"
#include "common/text.h"
#include "platform/http/client_address.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/http/http_server.h"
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

// A refused login form's values, to try again from: the name typed, and
// where it was to go after the login.
LoginForm RefusedLoginForm(const HttpRequest& request) {
  LoginForm form;
  form.returnUrl = URL_Decode(request.Params().GetValue("returnurl"));
  if (form.returnUrl.empty()) form.returnUrl = request.QueryText();
  form.cookiesAllowed = KeepsCookies(request);
  form.userName = URL_Decode(request.Params().GetValue("userlogin"));
  return form;
}

WebPage LoginPage(const TRequestData& data) {
  return WebPage(::CreatePageTemplate(data.env->templatesDir + "loginpage.htm", data));
}

void FillLoginForm(WebPage& page, const LoginForm& form) {
  Html extra;
  if (!form.returnUrl.empty()) extra += HiddenInput("returnurl", form.returnUrl);
  if (!form.cookiesAllowed) extra += HiddenInput("ct", "1");
  page.Set("extralogin", extra);
  page.Set("userlogin", Html::Text(form.userName));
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

// A login parked for its password check, and the check's verdict, which
// the login's second run reads.
struct LoginCheck : ParkedRequest {
  using ParkedRequest::ParkedRequest;
  bool checked = false;  // false: the check was not made (see RefuseUnchecked)
  // Not checked, and another check of its address waited or ran beside it.
  bool notAlone = false;
  std::int64_t userId = -1;
  std::string storedHash;  // what the password was checked against
  QuillbookDbConnection::PasswordCheck result;
  std::string failure;  // the text of an exception of the check
};

bool KeepsCookies(const HttpRequest& request) { return !request.Cookie().GetValue("a").empty(); }

std::string SessionCookieAttributes(const TRequestData& data) {
  const bool https = data.env != nullptr && data.env->https;
  return std::string("; Path=/; HttpOnly; SameSite=Lax") + (https ? "; Secure" : "");
}

bool WebFront::SessionAndLogin(DispatchState& state) {
  TRequestData& data = *state.data;
  HttpRequest& request = *data.request;

  state.cookiesAllowed = false;
  if (KeepsCookies(request)) {
    state.cookiesAllowed = true;
    Log(data, LOG_TRACE, "CK allowed");
  } else if (!request.QueryValue("ct").empty() || !request.Params().GetValue("ct").empty() ||
             !request.QueryValue("session").empty() || !request.Params().GetValue("session").empty()) {
    Log(data, LOG_TRACE, "CK unavailable");
  }

  // The session id: posted, in the address, or in the cookie ("-" is what a
  // logout leaves there).
  std::string sessionId = request.Params().GetValue("session");
  if (sessionId.empty()) sessionId = request.QueryValue("session");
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
        "sessionid: " + SessionLogTag(state.sessionId) +
            " Params: " + LogSafe(MaskedParamsText(request.Params(), state.sessionId)));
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
  const std::string login = URL_Decode(request.Params().GetValue("userlogin"));
  if (login.empty()) return false;

  User user;
  user.usr = login;
  bool found = false;
  ReportResult(data, data.dbConnection->TryLoadUser(user, found));
  const bool known = found && user.enabled;
  if (const auto check = std::dynamic_pointer_cast<LoginCheck>(request.Resumed())) {
    return FinishLogin(state, user, known, *check);
  }
  ParkForCheck(state, user, known, URL_Decode(request.Params().GetValue("passwrd")));
  return true;
}

void WebFront::ParkForCheck(DispatchState& state, const User& user, bool known, const std::string& password) {
  TRequestData& data = *state.data;
  HttpRequest& request = *data.request;
  // Counted as the front door counts it (an IPv6 client by its /64).
  const std::string address = ClientAddressKey(request.PeerAddr());
  // The check waits its turn and hashes on threads of its own; the request
  // is parked meanwhile, holding no worker.
  auto check = std::make_shared<LoginCheck>(request.ClientSocket());
  check->userId = known ? user.id : -1;
  check->storedHash = known ? user.pwd : std::string();
  PasswordChecks::Check work;
  work.clientGone = [check] { return check->ClientGone(); };
  work.run = [check, password, user, known] {
    try {
      if (known) {
        check->result = QuillbookDbConnection::CheckUserPassword(user, password);
      } else {
        // As long as a real check: the answer time tells no user names.
        VerifyPassword(password, DummyPasswordHash());
      }
    } catch (const std::exception& e) {
      check->failure = e.what();
    }
    check->checked = true;
    check->Resume();
  };
  // A client that left is the server's to give up; the others are told
  // their login was not checked.
  work.skip = [check](PasswordChecks::Skip why, bool alone) {
    if (why == PasswordChecks::Skip::ClientLeft) return;
    check->notAlone = !alone;
    check->Resume();
  };
  const PasswordChecks::Ticket ticket = passwordChecks.Submit(address, std::move(work));
  if (ticket == 0) {
    RefuseUnchecked(state, false);
    return;
  }
  // A request given up (its client left) leaves the queue at once.
  check->OnAbandon([this, ticket] { passwordChecks.Cancel(ticket); });
  data.reply->Park(check);
}

// A login whose password could not be checked (its address guessed wrong of
// late and the guessers' part of the checks' queue is full, or its check
// could not start in time) is told so, never that its password is wrong;
// nor does it count as a wrong one. A login whose address is making
// attempts (another check of it waited or ran, or it guessed wrong of late)
// is told there are too many at once; one that is its address's only
// attempt did nothing too often, and is told what the front door tells it
// when it has no room: the server is busy. A browser's form shows it on
// the login page; a request of the page script gets the bare text, as at
// the front door. As every refusal for the service's own limits, it ends
// its connection: a client that tries again at once comes back through the
// connection caps.
void WebFront::RefuseUnchecked(DispatchState& state, bool notAlone) {
  TRequestData& data = *state.data;
  HttpRequest& request = *data.request;
  const bool attempting = notAlone || failedLogins.Guessing(ClientAddressKey(request.PeerAddr()));
  const char* text = attempting ? "Too many login attempts at once. Please try again in a moment." : kServerBusyText;
  Log(data, LOG_USER,
      std::string("Login attempt not checked, ") + (attempting ? "too many at once" : "the server busy") +
          " from: " + LogSafe(request.PeerAddr()));
  data.reply->SetStatus(503, "Service Unavailable");
  data.reply->SetHeader("Retry-After", std::to_string(retryAfter_.count()));
  data.reply->CloseConnection();
  if (TurnedAwayAnswerFor(request, [] { return false; }) == TurnedAwayAnswer::PlainText) {
    data.reply->SetHeader("Content-Type", "text/plain; charset=utf-8");
    data.reply->Write(text);
    return;
  }
  data.AddMessage(WEBMSG_ERR, Html::Text(text));
  data.reply->Write(LoginPageText(data, RefusedLoginForm(request)));
}

bool WebFront::FinishLogin(DispatchState& state, User& user, bool known, const LoginCheck& check) {
  TRequestData& data = *state.data;
  HttpRequest& request = *data.request;
  HttpReply& reply = *data.reply;
  if (!check.checked) {
    RefuseUnchecked(state, check.notAlone);
    return true;
  }
  if (!check.failure.empty()) LogException(Exception(check.failure), data.LogWriter());
  // The verdict holds only for the account as it was checked: a password
  // changed (or a user disabled) meanwhile is not logged in with.
  bool ok = false;
  if (known && check.userId == user.id && check.storedHash == user.pwd) {
    try {
      ok = data.dbConnection->KeepPasswordCheck(user, check.result);
    } catch (const std::exception& e) {
      LogException(e, data.LogWriter());
      ok = false;
    }
  }
  if (!ok) {
    const std::chrono::milliseconds wait = failedLogins.Failed(ClientAddressKey(request.PeerAddr()));
    Log(data, LOG_USER, "Failed login attempt for: " + LogSafe(user.usr));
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
  const std::string carried = CarriedReturnUrl(URL_Decode(request.Params().GetValue("returnurl")));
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

std::shared_ptr<WebSession> WebFront::LiveSession(const HttpRequest& request) {
  std::string sessionId = request.Params().GetValue("session");
  if (sessionId.empty()) sessionId = request.QueryValue("session");
  if (sessionId.empty()) sessionId = request.Cookie().GetValue("session");
  if (sessionId.empty() || sessionId == "-") return nullptr;
  return sessions_.Find(sessionId, ClientOf(request));
}

std::string WebFront::ClientKey(const HttpRequest& request, bool head_only) {
  std::shared_ptr<WebSession> session;
  if (!head_only) {
    session = LiveSession(request);
  } else if (const std::string id = request.Cookie().GetValue("session"); !id.empty() && id != "-") {
    session = sessions_.Find(id, ClientOf(request));
  }
  return session ? "user:" + std::to_string(session->GetInt("userid")) : WebBranches::ClientKey(request);
}

WebPage TurnedAwayLoginPage(const WebEnv& env, const std::string& text) {
  TRequestData data;
  data.env = &env;
  data.AddMessage(WEBMSG_ERR, Html::Text(text));
  return LoginPage(data);
}

void FillRefusedLoginForm(WebPage& page, const HttpRequest& request) { FillLoginForm(page, RefusedLoginForm(request)); }

int WebFront::StorePermissionFlags(DispatchState& state, WebSession& session) {
  TRequestData& data = *state.data;
  QuillbookDbConnection& db = *data.dbConnection;
  db.currentUser = &data.user;
  return db.RunRead([&] {
    db.LoadProjects(false);
    StorePermissions(session, ComputePermissions(db));
  });
}

std::string LoginPageText(const TRequestData& data, const LoginForm& form) {
  WebPage page = LoginPage(data);
  FillLoginForm(page, form);
  return page.TakeOutput();
}

void WebFront::WriteLoginPage(DispatchState& state) {
  TRequestData& data = *state.data;
  data.reply->Write(LoginPageText(data, LoginForm{data.request->QueryText(), state.cookiesAllowed, std::string()}));
}
