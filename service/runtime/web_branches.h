#pragma once
// What the dispatcher frame hands over once a request has passed the path
// rules and names "/" or "/main": the session and login handling, then the
// action and page branches. The web side implements it; until it is
// registered with the data module such requests get the 404 reply.
#include <memory>
#include <string>
#include <vector>

#include "platform/http/client_address.h"
#include "platform/http/http_request.h"
#include "platform/http/http_server_options.h"
#include "service/runtime/web_env.h"

class HttpReply;
struct TRequestData;

// The values of one request that the branches share with the frame.
struct DispatchState {
  TRequestData* data = nullptr;
  std::string path;
  bool cookiesAllowed = false;
  std::string sessionId;
  std::string actionName;
  int actionResult = -1;
  bool async = false;
  std::vector<std::string> consumedNames;
  std::string formPage;        // a refused action's form, shown again instead of the posted "page"
  std::vector<std::string> formFields;  // the names of that form's fields, the only ones kept
  bool timingComment = true;   // the page branch switches it off for downloads and JSON
};

class WebBranches {
 public:
  virtual ~WebBranches() = default;
  // Cookie test, session id and lookup, login, logout and the user check.
  // Returns true when the request reached the logged-in point (session id
  // and user filled in); false when it has answered the request itself (the
  // login page or a redirect).
  virtual bool SessionAndLogin(DispatchState& state) = 0;
  // The action branch: runs the action named by state.actionName (if any)
  // and turns every failure of it into a message of the request.
  virtual void HandleAction(DispatchState& state) = 0;
  // The Post-Redirect-Get reply after an action (named, not async).
  virtual void WriteActionRedirect(DispatchState& state) = 0;
  // The page branch: the page inside its read transaction, or the error page
  // with the failure's message.
  virtual void HandlePage(DispatchState& state) = 0;
  // Whose request it is, for its line to a worker: "user:<id>" for a live
  // session, else its address as the front door counts it (an IPv6 client
  // by its /64). Called by the server for every request once its head is
  // read (head_only: by its cookie alone, its query and body left unread)
  // and again once it is read whole, so it only looks the session up.
  virtual std::string ClientKey(const HttpRequest& request, bool /*head_only*/ = false) {
    return ClientAddressKey(request.PeerAddr());
  }
  // The page of a 503 the server sends for its own limits or a stop (text:
  // why; the status, Retry-After and close are set, and the text is the
  // body): may put a page of its own in place of that body. Called on an
  // event thread or a worker, so it touches neither the disk nor the
  // database each time.
  virtual void TurnedAwayPage(const WebEnv& /*env*/, const HttpRequest& /*request*/, const std::string& /*text*/,
                              HttpReply& /*reply*/) {}
};

// Defined by the web side (service/web); the service program registers its
// branches with the data module when that library is part of the build.
std::unique_ptr<WebBranches> MakeWebBranches(const HttpServerOptions& limits);
