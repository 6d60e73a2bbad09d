#pragma once
// The page of a 503 that the server sends for its own limits or at a stop:
// each kind of request gets what its sender can show. The server asks for
// it on its event threads and workers, so the pages are made once per
// reason and kept, and only the request's own values are filled each time.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "service/web/web_page.h"

class HttpRequest;
struct WebEnv;

enum class TurnedAwayAnswer {
  PlainText,  // the server's text as it is: a page script reads it
  LoginPage,  // the login page with the reason, to log in again from
  ErrorPage,  // the error page with the reason and the ways back
};

// A background request (a non-zero "async") and the page script's other
// requests, images, scripts and styles keep the plain text; a browser's
// login form without a live session gets the login page; a page the browser
// loads and any other form posted get the error page, since a browser would
// otherwise show the bare text in place of the page. hasLiveSession is
// asked only for a login form: the session store is not searched for every
// 503 of a flood.
TurnedAwayAnswer TurnedAwayAnswerFor(const HttpRequest& request, const std::function<bool()>& hasLiveSession);

// The error page of a form turned away, with text as its message (and, for
// a page that may be the one after a save, that the change may be stored
// already). Neither header nor menu: both are drawn from the user's record
// in the database.
WebPage TurnedAwayErrorPage(const WebEnv& env, const std::string& text, bool mayFollowASave);

// One page per reason, made on first use.
class KeptPages {
 public:
  // A copy of the page kept for text, for the request's own values.
  WebPage Get(const std::string& text, const std::function<WebPage()>& make);

 private:
  std::mutex lock_;
  std::map<std::string, WebPage> pages_;
};
