#include "service/web/turned_away_page.h"

#include <optional>
#include <string_view>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "service/runtime/request_data.h"
#include "service/web/page_template.h"
#include "service/web/web_front.h"
#include "service/web/web_messages.h"

namespace {

bool HasFormContentType(const HttpRequest& request) {
  const std::string type = request.GetHeader("Content-Type");
  for (const std::string_view form : {"application/x-www-form-urlencoded", "multipart/form-data"}) {
    if (SameTextNoCase(std::string_view(type).substr(0, form.size()), form)) return true;
  }
  return false;
}

// What the login form posts: its user name, to "/". A request turned away
// before its body was read has no values yet; a form posted there then
// counts as one.
bool IsLoginFormPost(const HttpRequest& request) {
  if (request.Target() != "/") return false;
  if (request.Params().GetItemCount() != 0) return request.Params().Contains("userlogin");
  return HasFormContentType(request);
}

// Read as the dispatcher reads it, where the address's value comes after
// the body's. Asked of every request turned away, so without parsing the
// whole query: a flood of long ones is refused cheaply.
bool AsksForAsyncReply(const HttpRequest& request) {
  const std::string query = request.QueryText();
  const std::optional<std::string_view> inQuery = HttpValues::ValueInText(query, "async");
  return LeadingInt(inQuery ? *inQuery : std::string_view(request.Params().GetValue("async"))) != 0;
}

// A page the browser loads in its window, as against a request of the page
// script (fetch, XMLHttpRequest), an image, a script or a style. Browsers
// say so in Sec-Fetch-Mode, but only to a secure origin (HTTPS, localhost);
// over plain HTTP to a named server a page load is the request that asks
// for HTML first (the page script's requests ask for "*/*", images and
// styles for their own types).
bool IsPageLoad(const HttpRequest& request) {
  const std::string mode = request.GetHeader("Sec-Fetch-Mode");
  if (!mode.empty()) return SameTextNoCase(mode, "navigate");
  const std::string_view html = "text/html";
  return SameTextNoCase(std::string_view(request.GetHeader("Accept")).substr(0, html.size()), html);
}

}  // namespace

TurnedAwayAnswer TurnedAwayAnswerFor(const HttpRequest& request, const std::function<bool()>& hasLiveSession) {
  if (AsksForAsyncReply(request)) return TurnedAwayAnswer::PlainText;
  if (request.Method() == "GET") return IsPageLoad(request) ? TurnedAwayAnswer::ErrorPage : TurnedAwayAnswer::PlainText;
  if (request.Method() != "POST") return TurnedAwayAnswer::PlainText;
  if (IsLoginFormPost(request) && !hasLiveSession()) return TurnedAwayAnswer::LoginPage;
  return TurnedAwayAnswer::ErrorPage;
}

WebPage TurnedAwayErrorPage(const WebEnv& env, const std::string& text, bool mayFollowASave) {
  TRequestData data;
  data.env = &env;
  data.AddMessage(WEBMSG_ERR, Html::Text(text));
  if (mayFollowASave) {
    data.AddMessage(WEBMSG_INFO, Html::Literal("If you have just saved a change, it may be stored already: "
                                               "look at it before you save it again."));
  }
  WebPage page(CreatePageTemplate(env.templatesDir + "errorpage.htm", data));
  page.Set("header", Html());
  page.Set("errtitle", Html::Literal("Service unavailable"));
  return page;
}

WebPage KeptPages::Get(const std::string& text, const std::function<WebPage()>& make) {
  std::lock_guard<std::mutex> guard(lock_);
  auto kept = pages_.find(text);
  if (kept == pages_.end()) kept = pages_.emplace(text, make()).first;
  return kept->second;
}

void WebFront::TurnedAwayPage(const WebEnv& env, const HttpRequest& request, const std::string& text,
                              HttpReply& reply) {
  std::shared_ptr<WebSession> session;
  bool looked = false;
  const auto hasLiveSession = [&] {
    if (!looked) session = LiveSession(request);
    looked = true;
    return session != nullptr;
  };
  std::optional<WebPage> page;
  switch (TurnedAwayAnswerFor(request, hasLiveSession)) {
    case TurnedAwayAnswer::PlainText:
      return;
    case TurnedAwayAnswer::LoginPage:
      page.emplace(turnedAwayLoginPages_.Get(text, [&] { return TurnedAwayLoginPage(env, text); }));
      FillRefusedLoginForm(*page, request);
      break;
    case TurnedAwayAnswer::ErrorPage: {
      // The page a browser loads after a change was saved (the redirect
      // that follows it) is turned away after the change was stored.
      const bool mayFollowASave = request.Method() == "GET" && hasLiveSession();
      page.emplace(turnedAwayErrorPages_.Get(text + (mayFollowASave ? " (after a save)" : ""), [&] {
        return TurnedAwayErrorPage(env, text, mayFollowASave);
      }));
      // The start page keeps the session of a browser without cookies, as
      // every page's forms do.
      page->Set("firstb", !KeepsCookies(request) && hasLiveSession() ? HiddenInput("session", session->Id()) : Html());
      page->Set("backurl", BackUrl(request));
      break;
    }
  }
  reply.SetHeader("Content-Type", "text/html; charset=utf-8");
  reply.ClearBody();
  reply.Write(page->TakeOutput());
}
