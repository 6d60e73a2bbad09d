/*
 * Builds script code by joining strings: the JsExpr factories turn values into expression text,
 * and JsWriter appends statements made of them to code_. Text is escaped once, when Str or
 * SingleQuoted wraps it; Call, Array and Object then join finished expressions as they are. Names
 * go through CheckedName, which throws before the writer's code_ is touched, so a refused name
 * leaves no half-written statement.
 */
#include "platform/http/js_writer.h"

#include <cmath>
#include <stdexcept>

#include "common/numbers.h"
#include "common/text.h"

namespace {

const char kLineEnd[] = ";\r\n";

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Returns its own argument, so a caller passing a temporary must use the result within the same
// full expression, as the callers here do.
const std::string& CheckedName(const std::string& name) {
  if (!IsJsIdentifierPath(name)) throw std::logic_error("Not a script name: " + name);
  return name;
}

std::string Join(const std::vector<JsExpr>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i].code();
  }
  return out;
}

// JavaScript counts months from 0, hence m - 1: 5 March 2024 at 14:30 becomes new
// Date(2024,2,5,14,30,0). Milliseconds are decoded but not written.
std::string DateParts(TDateTime date, bool withTime) {
  int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDate(date, y, m, d);
  std::string out = "new Date(" + std::to_string(y) + "," + std::to_string(m - 1) + "," + std::to_string(d);
  if (withTime) {
    DecodeTime(date, h, mi, s, ms);
    out += "," + std::to_string(h) + "," + std::to_string(mi) + "," + std::to_string(s);
  }
  return out + ")";
}

}  // namespace

bool IsJsIdentifierPath(std::string_view name) {
  if (name.empty()) return false;
  // Set at the beginning and again after each dot, so ".a", "a..b" and "a.1" fail the start test,
  // and "a." fails at the end because a part is still awaited.
  bool atStart = true;
  for (char c : name) {
    if (atStart) {
      if (!IsIdentStart(c)) return false;
      atStart = false;
    } else if (c == '.') {
      atStart = true;
    } else if (!IsIdentChar(c)) {
      return false;
    }
  }
  return !atStart;
}

JsExpr JsExpr::Str(std::string_view text) { return JsExpr("\"" + JsEscape(text) + "\""); }

JsExpr JsExpr::SingleQuoted(std::string_view text) { return JsExpr("'" + JsEscape(text) + "'"); }

JsExpr JsExpr::Int(std::int64_t value) { return JsExpr(std::to_string(value)); }

JsExpr JsExpr::Num(double value, int decimals) {
  if (!std::isfinite(value)) return JsExpr("0");
  return JsExpr(FloatToDotFixed(value, decimals));
}

JsExpr JsExpr::Num(double value) {
  return JsExpr(FloatToDotGeneral(value));
}

JsExpr JsExpr::Bool(bool value) { return JsExpr(value ? "1" : "0"); }

JsExpr JsExpr::Null() { return JsExpr("null"); }

// Unlike DateParts, the month stays 1-based, and nothing is padded: 5 March 2024 gives "2024-3-5".
JsExpr JsExpr::Ymd(TDateTime date) {
  if (date == 0) return JsExpr("\"\"");
  int y = 0, m = 0, d = 0;
  DecodeDate(date, y, m, d);
  return JsExpr("\"" + std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d) + "\"");
}

// The empty string counts as false in a script's test, whereas a Date object is always true.
JsExpr JsExpr::DateValue(TDateTime date) { return JsExpr(date == 0 ? "\"\"" : DateParts(date, false)); }

JsExpr JsExpr::DateTimeValue(TDateTime dateTime) { return JsExpr(dateTime == 0 ? "\"\"" : DateParts(dateTime, true)); }

JsExpr JsExpr::Call(std::string_view function, const std::vector<JsExpr>& args) {
  return JsExpr(CheckedName(std::string(function)) + "(" + Join(args) + ")");
}

JsExpr JsExpr::Array(const std::vector<JsExpr>& items) { return JsExpr("[" + Join(items) + "]"); }

JsExpr JsExpr::Object(const std::vector<std::pair<std::string_view, JsExpr>>& members) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    const std::string key(members[i].first);
    // A dotted path would pass CheckedName, but {a.b:1} is a syntax error in JavaScript. "-" is
    // never a valid name, so this call throws.
    if (key.find('.') != std::string::npos) CheckedName("-");
    out += CheckedName(key) + ":" + members[i].second.code();
  }
  return JsExpr(out + "}");
}

JsWriter& JsWriter::Var(std::string_view name, const JsExpr& value) {
  code_ += "var " + CheckedName(std::string(name)) + " = " + value.code() + kLineEnd;
  return *this;
}

JsWriter& JsWriter::Set(std::string_view name, const JsExpr& value) {
  code_ += CheckedName(std::string(name)) + " = " + value.code() + kLineEnd;
  return *this;
}

// The index is an expression of its own: Str("k") writes name["k"], Int(3) writes name[3].
JsWriter& JsWriter::SetItem(std::string_view name, const JsExpr& index, const JsExpr& value) {
  code_ += CheckedName(std::string(name)) + "[" + index.code() + "] = " + value.code() + kLineEnd;
  return *this;
}

JsWriter& JsWriter::Statement(const JsExpr& call) {
  code_ += call.code() + kLineEnd;
  return *this;
}

// Adds no separator, so whatever is appended next follows directly on the value.
JsWriter& JsWriter::Bare(const JsExpr& value) {
  code_ += value.code();
  return *this;
}
