#pragma once
// Markup that is safe to put into a page. An Html value is made only from
// text that it escapes itself or from a string literal written in our code
// (Html::Literal), so outside text can never become markup by accident.
// Every trusted literal is found with one grep: "Html::Literal(".
#include <cstdint>
#include <string>
#include <string_view>

class Html {
 public:
  Html() = default;

  // Text of any origin, escaped for element text and attribute values.
  static Html Text(std::string_view text);
  static Html Number(std::int64_t value) { return Html(std::to_string(value)); }
  // Markup written in our own source: only a string literal is accepted.
  template <std::size_t N>
  static Html Literal(const char (&markup)[N]) {
    return Html(std::string(markup, N - 1));
  }

  Html& operator+=(const Html& other) {
    markup_ += other.markup_;
    return *this;
  }
  friend Html operator+(Html left, const Html& right) { return left += right; }

  const std::string& str() const& { return markup_; }
  // The markup itself, for a value that is not needed any more (a long
  // table handed on to its page without a copy).
  std::string str() && { return std::move(markup_); }
  bool empty() const { return markup_.empty(); }
  // Room for this many bytes, so that a long value grows without copies.
  void Reserve(std::size_t bytes) { markup_.reserve(bytes); }

 private:
  explicit Html(std::string markup) : markup_(std::move(markup)) {}
  friend class TrustedMarkup;
  std::string markup_;
};

// The one door for markup that was Html before it passed through a store of
// our own (a filled template, a message kept in the session across a
// redirect). Kept apart from Html so it is found with one grep:
// "TrustedMarkup::".
class TrustedMarkup {
 public:
  static Html Of(std::string markup) { return Html(std::move(markup)); }
};
