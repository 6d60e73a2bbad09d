#pragma once
// The web side of the dispatcher: sessions and login, the action frame with
// its Post-Redirect-Get reply, and the page frame. Pages and actions plug
// into one table each (see web_request.h).
#include <functional>
#include <memory>
#include <string>

#include "service/runtime/web_branches.h"
#include "service/web/failed_logins.h"
#include "service/web/password_checks.h"
#include "service/web/session_store.h"
#include "service/web/web_request.h"

// As many checking threads as hashes may run at once, half of them for one
// address; 32 checks of one address may wait (a whole office logging in at
// nine behind one address), 1024 in all.
PasswordChecks::Limits PasswordCheckLimits();

class WebFront : public WebBranches {
 public:
  // The standard tables; the keep-alive from PLANDORU_SESSION_KEEPALIVE
  // (seconds) when that is set to a positive number, else 300.
  WebFront();

  bool SessionAndLogin(DispatchState& state) override;
  void HandleAction(DispatchState& state) override;
  void WriteActionRedirect(DispatchState& state) override;
  void HandlePage(DispatchState& state) override;

  SessionStore& Sessions() { return sessions_; }
  // A wrong password is answered after 2 s, and one address gets at most 8
  // such answers in 2 s.
  FailedLogins failedLogins{8, std::chrono::milliseconds(2000)};
  // The password checks' own threads and queues.
  PasswordChecks passwordChecks{PasswordCheckLimits()};
  PageTable pages;
  ActionTable actions;
  // Seconds an unused session lives.
  int sessionKeepAlive = 300;
  // Told the pause after a failed login (milliseconds), which the reply
  // waits out in the server without a worker (tests record it).
  std::function<void(int milliseconds)> pause;

 private:
  // Login with the posted name and password; true when it answered with the
  // redirect.
  bool TryLogin(DispatchState& state);
  // Reads the user's rights in one read transaction into the session: 0, or
  // the code of the failure.
  int StorePermissionFlags(DispatchState& state, WebSession& session);
  void WriteLoginPage(DispatchState& state);
  void RunAction(DispatchState& state);
  void RunPage(DispatchState& state);
  void WriteErrorPage(DispatchState& state);
  void WritePageNotFound(WebRequest& request);
  bool FirstTimePageDue(WebRequest& request);

  SessionStore sessions_;
};

// The session cookie's attributes: HttpOnly, SameSite=Lax, and Secure under
// HTTPS.
std::string SessionCookieAttributes(const TRequestData& data);
