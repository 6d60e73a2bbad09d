#pragma once
// A page template being filled by a page handler. Placeholders take only
// typed values: Html (escaped text or our own markup) or Js (declarations
// made by a JsWriter), so outside text cannot reach a page unescaped.
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/html.h"
#include "platform/http/js_writer.h"
#include "platform/http/template_parser.h"

class WebPage {
 public:
  explicit WebPage(TemplateParser parser) : parser_(std::move(parser)) {}

  void Set(std::string_view name, const Html& value) { parser_.SetValue(name, value.str()); }
  void Set(std::string_view name, Html&& value) { parser_.SetValue(name, std::move(value).str()); }
  void Set(std::string_view name, const Js& value) { parser_.SetValue(name, value.str()); }

  // The placeholders no value reached (trimmed, upper case).
  std::vector<std::string> UnsetPlaceholders() const { return parser_.UnsetPlaceholders(); }
  std::string Output() const { return parser_.Output(); }
  // The page to send; the values are used up.
  std::string TakeOutput() { return parser_.TakeOutput(); }

 private:
  TemplateParser parser_;
};

struct DispatchState;

// <input type='hidden' name='...' value='...'> with both escaped, CR LF after.
Html HiddenInput(std::string_view name, std::string_view value);
// The "session" input of a browser that keeps no cookies; empty otherwise.
Html SessionHiddenInputHtml(const DispatchState& state);
class HttpRequest;
// Where an error page's "Go back" leads without the page script (which
// goes back in the browser's history): the page the browser came from when
// it is one of this server's, else the start page.
Html BackUrl(const HttpRequest& request);
