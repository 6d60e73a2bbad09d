#pragma once
// Numbers of the report and statistics requests: the pages' forms and the
// chart's image address write them; a hand-edited address that is not a
// number falls back to the page's default instead of failing.
#include <charconv>
#include <string>
#include <string_view>

#include "platform/http/http_values.h"

// A signed decimal integer in the range of T (leading blanks and one "+"
// allowed), else the default.
template <typename T>
T IntegerOr(const HttpValues& params, const char* name, T defaultValue) {
  const std::string raw = params.GetValue(name);
  std::string_view text(raw);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return defaultValue;
  return value;
}
