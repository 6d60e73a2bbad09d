#pragma once
// The web side of the dispatcher: sessions and login, the action frame with
// its Post-Redirect-Get reply, and the page frame. Pages and actions plug
// into one table each (see web_request.h).
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/http/http_server_options.h"
#include "service/runtime/web_branches.h"
#include "service/web/failed_logins.h"
#include "service/web/password_checks.h"
#include "service/web/session_store.h"
#include "service/web/turned_away_page.h"
#include "service/web/web_page.h"
#include "service/web/web_request.h"

struct LoginCheck;
struct User;

class WebFront : public WebBranches {
 public:
  // The standard tables; the keep-alive from PLANDORU_SESSION_KEEPALIVE
  // (seconds) when that is set to a positive number, else 300. The login's
  // limits are the front door's.
  explicit WebFront(const HttpServerOptions& limits = {});

  bool SessionAndLogin(DispatchState& state) override;
  void HandleAction(DispatchState& state) override;
  void WriteActionRedirect(DispatchState& state) override;
  void HandlePage(DispatchState& state) override;
  std::string ClientKey(const HttpRequest& request, bool head_only = false) override;
  // A browser's form gets a page with text as its error message: the login
  // page for its login form, the error page for any other (see
  // turned_away_page.h).
  void TurnedAwayPage(const WebEnv& env, const HttpRequest& request, const std::string& text,
                      HttpReply& reply) override;

  SessionStore& Sessions() { return sessions_; }
  FailedLogins failedLogins;
  // The password checks' own threads and queues.
  PasswordChecks passwordChecks;
  PageTable pages;
  ActionTable actions;
  // Seconds an unused session lives.
  int sessionKeepAlive = 300;
  // Told the pause after a failed login (milliseconds), which the reply
  // waits out in the server without a worker (tests record it).
  std::function<void(int milliseconds)> pause;

 private:
  // Login with the posted name and password. True when the request is
  // answered: logged in (the redirect), refused unchecked, or parked until
  // its password has been checked, after which the request runs again and
  // FinishLogin answers it. False when the login page follows, with the
  // messages.
  bool TryLogin(DispatchState& state);
  // Queues the password check and parks the request, or refuses it
  // unchecked when the checks' queue has no room for it.
  void ParkForCheck(DispatchState& state, const User& user, bool known, const std::string& password);
  bool FinishLogin(DispatchState& state, User& user, bool known, const LoginCheck& check);
  // The 503 of a login whose password could not be checked, with its login
  // page to try again from; notAlone: another check of its address waited
  // or ran.
  void RefuseUnchecked(DispatchState& state, bool notAlone);
  // Reads the user's rights in one read transaction into the session: 0, or
  // the code of the failure.
  int StorePermissionFlags(DispatchState& state, WebSession& session);
  void WriteLoginPage(DispatchState& state);
  // The live session the request names (posted, in the address or in the
  // cookie); null without one.
  std::shared_ptr<WebSession> LiveSession(const HttpRequest& request);
  void RunAction(DispatchState& state);
  // refusedForm: the form the session kept for the page after a refusal.
  void RunPage(DispatchState& state, const RefusedForm& refusedForm);
  void WriteErrorPage(DispatchState& state);
  void WritePageNotFound(WebRequest& request);
  bool FirstTimePageDue(WebRequest& request);

  SessionStore sessions_;
  const std::chrono::seconds retryAfter_;
  // The pages of each reason to turn a request away, made on first use
  // with all but the values of the request's own.
  KeptPages turnedAwayLoginPages_;
  KeptPages turnedAwayErrorPages_;
};

// What a login page's form carries: where to go after the login (a query
// text), whether the browser keeps cookies, and the user name typed before.
struct LoginForm {
  std::string returnUrl;
  bool cookiesAllowed = false;
  std::string userName;
};

// The cookie test: the page script sets the cookie "a" where cookies work.
bool KeepsCookies(const HttpRequest& request);
// The login page of a login form turned away, with text as its error
// message; FillRefusedLoginForm puts in what the request's form carried.
WebPage TurnedAwayLoginPage(const WebEnv& env, const std::string& text);
void FillRefusedLoginForm(WebPage& page, const HttpRequest& request);
// The session cookie's attributes: HttpOnly, SameSite=Lax, and Secure under
// HTTPS.
std::string SessionCookieAttributes(const TRequestData& data);
// The login page with the messages of data and the form's values.
std::string LoginPageText(const TRequestData& data, const LoginForm& form);
