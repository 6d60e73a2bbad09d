/*
 * Keeps the request's text and answers from it by search. The query and cookie sets are built on
 * the first call of Query or Cookie and then kept, so later calls return the same set.
 */
#include "platform/http/http_request.h"

#include "common/text.h"

namespace {

// "a=1; b; c=x=y" sets a to "1", b to an empty value and c to "x=y", since only the first "="
// splits. Blank pieces between semicolons are skipped.
void AddCookies(std::string_view header, HttpValues& cookies) {
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view pair = TrimBlanks(header.substr(start, end - start));
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        cookies.SetValue(pair, std::string());
      } else {
        cookies.SetValue(TrimBlanks(pair.substr(0, eq)), std::string(TrimBlanks(pair.substr(eq + 1))));
      }
    }
    // After the last piece end is the header's size, so start passes it and the loop ends.
    start = end + 1;
  }
}

}  // namespace

HttpRequest::HttpRequest(std::string method, std::string target, std::string peer_addr,
                         HeaderList headers)
    : method_(std::move(method)),
      target_(std::move(target)),
      peer_addr_(std::move(peer_addr)),
      headers_(std::move(headers)) {}

const HttpValues& HttpRequest::Query() const {
  if (!query_) {
    query_.emplace();
    query_->AddText(QueryText());
  }
  return *query_;
}

std::string HttpRequest::QueryValue(std::string_view name) const {
  if (query_) return query_->GetValue(name);
  const std::string text = QueryText();
  // Copied into a string here because ValueInText returns only a view, and text ends with this
  // call.
  return std::string(HttpValues::ValueInText(text, name).value_or(std::string_view()));
}

const HttpValues& HttpRequest::Cookie() const {
  if (!cookies_) {
    cookies_.emplace();
    for (const auto& [name, value] : headers_) {
      if (SameTextNoCase(name, "Cookie")) AddCookies(value, *cookies_);
    }
  }
  return *cookies_;
}

// Without a "?" find gives npos, and substr takes the whole target.
std::string HttpRequest::Path() const { return target_.substr(0, target_.find('?')); }

std::string HttpRequest::QueryText() const {
  const size_t q = target_.find('?');
  return q == std::string::npos ? std::string() : target_.substr(q + 1);
}

std::string HttpRequest::GetHeader(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (SameTextNoCase(key, name)) {
      return value;
    }
  }
  return std::string();
}
