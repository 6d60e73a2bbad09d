#pragma once
// Script code for a page: a JsExpr is a JavaScript expression made only of
// escaped strings, numbers, dates and calls of named functions; a JsWriter
// joins declarations of them into a Js value for a template placeholder.
// Outside text can only enter as a quoted, escaped string. Trusted code
// written in our source is found with one grep: "JsExpr::Code(".
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dates.h"

class JsExpr {
 public:
  // "..." with the text escaped for a script element.
  static JsExpr Str(std::string_view text);
  // '...' the same way, for the writers whose output keeps single quotes.
  static JsExpr SingleQuoted(std::string_view text);
  static JsExpr Int(std::int64_t value);
  // Fixed-point with '.', rounded half away from zero; a value that is not
  // finite writes 0.
  static JsExpr Num(double value, int decimals);
  // A number as the shortest text that reads back the same (0 when not finite).
  static JsExpr Num(double value);
  static JsExpr Bool(bool value);  // 1 or 0, as the page scripts test them
  static JsExpr Null();
  // "y-m-d" as a string ("" for the date 0): what the page scripts expect of
  // dates that are parsed with MakeDate.
  static JsExpr Ymd(TDateTime date);
  // new Date(y,m-1,d[,h,mi,s]); "" for the date 0.
  static JsExpr DateValue(TDateTime date);
  static JsExpr DateTimeValue(TDateTime dateTime);
  // name(args...): name must be a plain identifier path (checked; a bad
  // name throws std::logic_error).
  static JsExpr Call(std::string_view function, const std::vector<JsExpr>& args);
  static JsExpr Call(std::string_view function, std::initializer_list<JsExpr> args) {
    return Call(function, std::vector<JsExpr>(args));
  }
  static JsExpr Array(const std::vector<JsExpr>& items);
  // {key:value,...}; keys must be identifiers (checked).
  static JsExpr Object(const std::vector<std::pair<std::string_view, JsExpr>>& members);
  // Code written in our own source (a constant such as
  // "YAHOO.widget.DataTable.CLASS_ASC"): only a string literal is accepted.
  template <std::size_t N>
  static JsExpr Code(const char (&code)[N]) {
    return JsExpr(std::string(code, N - 1));
  }

  const std::string& code() const { return code_; }

 private:
  explicit JsExpr(std::string code) : code_(std::move(code)) {}
  std::string code_;
};

// Declarations for one placeholder. Every line ends with ";" and CR LF.
class Js {
 public:
  Js() = default;
  const std::string& str() const { return code_; }
  bool empty() const { return code_.empty(); }
  Js& operator+=(const Js& other) {
    code_ += other.code_;
    return *this;
  }

 private:
  friend class JsWriter;
  explicit Js(std::string code) : code_(std::move(code)) {}
  std::string code_;
};

class JsWriter {
 public:
  // var name = value;
  JsWriter& Var(std::string_view name, const JsExpr& value);
  // name = value;  (a variable declared elsewhere, or a property path)
  JsWriter& Set(std::string_view name, const JsExpr& value);
  // name[index] = value;
  JsWriter& SetItem(std::string_view name, const JsExpr& index, const JsExpr& value);
  // A call as a statement: name(args);
  JsWriter& Statement(const JsExpr& call);
  // The expression alone, without "var" and without ";" (for placeholders
  // that the template completes, such as "<%prjobj%>;").
  JsWriter& Bare(const JsExpr& value);
  // For writers whose exact layout is fixed ("var a=1;var b = 2;"): code
  // from our own source (string literals only) between values.
  template <std::size_t N>
  JsWriter& Code(const char (&code)[N]) {
    code_.append(code, N - 1);
    return *this;
  }
  JsWriter& Value(const JsExpr& value) { return Bare(value); }

  Js Done() const { return Js(code_); }

 private:
  std::string code_;
};

// True for a JavaScript identifier path such as "a", "cfg", "x.y_z1".
bool IsJsIdentifierPath(std::string_view name);
