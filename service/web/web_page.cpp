#include "service/web/web_page.h"

#include <algorithm>

#include "common/text.h"
#include "platform/http/http_request.h"
#include "service/runtime/web_branches.h"

Html HiddenInput(std::string_view name, std::string_view value) {
  return Html::Literal("<input type='hidden' name='") + Html::Text(name) + Html::Literal("' value='") +
         Html::Text(value) + Html::Literal("'>\r\n");
}

Html SessionHiddenInputHtml(const DispatchState& state) {
  return state.cookiesAllowed ? Html() : HiddenInput("session", state.sessionId);
}

Html BackUrl(const HttpRequest& request) {
  // Browsers send the whole address of the page only to its own server
  // ("same-origin"); a path that begins "//" or "/\\" would lead to another
  // host. Browsers also drop tabs and line breaks inside a link, so a path
  // holding a control character could become one that does: a header no
  // browser sends, which a client or proxy writing it could.
  const std::string referer = request.GetHeader("Referer");
  const size_t host = referer.find("://");
  const size_t path = host == std::string::npos ? std::string::npos : referer.find('/', host + 3);
  const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  if (path != std::string::npos && SameTextNoCase(referer.substr(host + 3, path - host - 3), request.Host()) &&
      referer.compare(path, 2, "//") != 0 && referer.compare(path, 2, "/\\") != 0 &&
      std::none_of(referer.begin() + path, referer.end(), control)) {
    return Html::Text(referer.substr(path));
  }
  return Html::Literal("/");
}
