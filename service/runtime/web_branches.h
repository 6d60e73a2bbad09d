#pragma once
// What the dispatcher frame hands over once a request has passed the path
// rules and names "/" or "/main": the session and login handling, then the
// action and page branches. The web side implements it; until it is
// registered with the data module such requests get the 404 reply.
#include <memory>
#include <string>
#include <vector>

#include "platform/http/template_parser.h"

struct TRequestData;

// The values of one request that the branches share with the frame.
struct DispatchState {
  TRequestData* data = nullptr;
  std::string path;
  std::string templatesDir;  // ends with "/"
  bool cookiesAllowed = false;
  std::string sessionId;
  std::string actionName;
  int actionResult = -1;
  bool async = false;
  std::vector<std::string> consumedNames;
  bool timingComment = true;   // the page branch switches it off for downloads and JSON
};

// The hidden "session" input of a browser that keeps no cookies, else "".
std::string SessionHiddenInput(const DispatchState& state);

class WebBranches {
 public:
  virtual ~WebBranches() = default;
  // Cookie test, session id and lookup, login, logout and the user check.
  // Returns true when the request reached the logged-in point (session id
  // and user filled in); false when it has answered the request itself (the
  // login page or a redirect).
  virtual bool SessionAndLogin(DispatchState& state) = 0;
  // The action branch: runs the action named by state.actionName (if any);
  // reports failures by throwing (the frame's action guard catches them).
  virtual void HandleAction(DispatchState& state) = 0;
  // The Post-Redirect-Get reply after an action (named, not async).
  virtual void WriteActionRedirect(DispatchState& state) = 0;
  // The page branch before the frame's read transaction: the messages kept
  // across a redirect and the page headers.
  virtual void PreparePage(DispatchState& state) = 0;
  // The page itself, inside the read transaction (after ClearCaches and
  // LoadBaseData); reports failures only by throwing.
  virtual void HandlePage(DispatchState& state) = 0;
  // A page template with the common values set (the error page uses it).
  virtual TemplateParser CreatePageTemplate(const std::string& file, DispatchState& state) = 0;
};

// Defined by the web side (service/web); the service program registers its
// branches with the data module when that library is part of the build.
std::unique_ptr<WebBranches> MakeWebBranches();
