/*
 * Turns numbers into text and back by working on their decimal digits as characters. Output starts
 * from the shortest digits that read back as the same double, which are then rounded, padded and
 * given a point. Strict input goes through one integer and one float parser that report failure as
 * false, which callers turn into an EConvertError or a default. Lenient input takes the leading
 * digits and clamps. No state is kept between calls.
 */
#include "common/numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/errors.h"
#include "common/text.h"

namespace {

// The shortest decimal digits that read back as |value|, and the power of
// ten of the first digit: |value| = d1.d2d3... x 10^exponent.
void ShortestDigits(double value, std::string& digits, int& exponent) {
  char buffer[64];
  // The value must be finite, as "inf" and "nan" have no exponent to find. 2.675 is written
  // 2.675e+00 and gives digits 2675 with exponent 0.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  // from_chars reads a minus but not a plus, so only the plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
}

// Adds one to a string of decimal digits.
void IncrementDigits(std::string& digits) {
  // The carry runs from the right: 129 becomes 130, while 999 becomes 000 and then gains a leading
  // 1, so the string can grow.
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Leading blanks, optional sign, decimal digits and nothing else.
bool ParseStrictInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;  // from_chars takes "-" but not "+"
  // With the plus skipped, from_chars would accept the minus of "+-5", so that pair is refused
  // here.
  if (i >= text.size() || (text[i] == '-' && i > 0 && text[i - 1] == '+')) return false;
  const char* begin = text.data() + i;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(begin, end, value);
  // For "12x" value already holds 12 when this gives false, so callers use it only after true.
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

std::string FloatToDotFixed(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  std::string digits;
  int exponent = 0;
  ShortestDigits(value, digits, exponent);
  // Integer N = |value| x 10^decimals rounded half away from zero, worked on
  // the decimal digits so that 2.675 (stored as 2.67499999...) gives 2.68.
  const long long integerDigits = static_cast<long long>(exponent) + decimals + 1;
  std::string n;
  if (integerDigits <= 0) {
    // At 0 the first digit lies just past the last decimal kept and decides alone: with one
    // decimal, 0.05 gives 1 (later 0.1) and 0.04 gives 0.
    n = integerDigits == 0 && digits[0] >= '5' ? "1" : "0";
  } else {
    n = digits.substr(0, static_cast<size_t>(std::min<long long>(integerDigits, static_cast<long long>(digits.size()))));
    if (static_cast<long long>(n.size()) < integerDigits) n.append(static_cast<size_t>(integerDigits) - n.size(), '0');
    // 2.675 with two decimals has integerDigits 3: 267 is kept and the next digit, 5, raises it to
    // 268.
    if (static_cast<long long>(digits.size()) > integerDigits && digits[static_cast<size_t>(integerDigits)] >= '5')
      IncrementDigits(n);
  }
  if (value == 0) n = "0";
  // One digit must remain before the point: 1 with two decimals becomes 001, so 0.01.
  if (n.size() < static_cast<size_t>(decimals) + 1) n.insert(0, static_cast<size_t>(decimals) + 1 - n.size(), '0');
  // A negative value that rounds to zero loses its sign: -0.04 with one decimal is 0.0.
  const bool isZero = n.find_first_not_of('0') == std::string::npos;
  std::string out = value < 0 && !isZero ? "-" : "";
  // Cutting from the right keeps the point in place when rounding added a digit: 9.99 with one
  // decimal is 100 here, so 10.0.
  out += n.substr(0, n.size() - static_cast<size_t>(decimals));
  if (decimals > 0) {
    out += '.';
    out += n.substr(n.size() - static_cast<size_t>(decimals));
  }
  return out;
}

std::string FloatToDotGeneral(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";
  std::string digits;
  int exponent = 0;
  ShortestDigits(value, digits, exponent);
  std::string out = value < 0 ? "-" : "";
  if (exponent >= 18 || exponent < -5) {
    // Scientific as the general format writes it: 1.5E20, 1E-6.
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
    return out;
  }
  // The exponent gives the first digit's place: 0.05 has exponent -2, so one zero precedes the 5.
  if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." + digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return out;
}

int32_t RoundHalfUp(double value) {
  if (std::isnan(value)) return 0;
  const double shifted = std::trunc(value + 0.5);
  // Clamped before the cast, because converting a double outside the int32_t range is undefined;
  // infinities end here too.
  if (shifted >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (shifted <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(shifted);
}

int64_t StrToInt64(std::string_view text) {
  int64_t value = 0;
  if (!ParseStrictInt64(text, value)) throw EConvertError::InvalidInteger(text);
  return value;
}

int32_t StrToInt(std::string_view text) {
  int64_t value = 0;
  // Parsed in 64 bits first, so a number too large for 32 bits raises the same error as malformed
  // text.
  if (!ParseStrictInt64(text, value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    throw EConvertError::InvalidInteger(text);
  return static_cast<int32_t>(value);
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
  int64_t value = 0;
  return ParseStrictInt64(text, value) ? value : defaultValue;
}

int64_t LeadingInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The magnitude stops one past the largest value so the sign can still
  // reach the smallest one.
  const uint64_t limit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests for passing the limit without computing a product that could wrap: 922337203685477580
    // followed by 8 reaches the limit exactly, followed by 9 it saturates.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // 2^63 has no positive int64_t, so the limit is mapped to the smallest value instead of being
  // negated.
  if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return magnitude == limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

int32_t LeadingInt(std::string_view text) {
  const int64_t value = LeadingInt64(text);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

bool TryStrToFloatDot(std::string_view text, double& value) {
  std::string body(TrimBlanks(text));
  const bool negative = !body.empty() && body[0] == '-';
  // The sign is taken off by hand because from_chars refuses a plus; a second sign, as in "+-5",
  // then fails the digit checks.
  if (!body.empty() && (body[0] == '+' || negative)) body.erase(0, 1);
  // A point alone is no number, but "5." and ".5" are; from_chars wants
  // digits on both sides of the point.
  const size_t point = body.find('.');
  const bool digitBefore = point != 0 && !body.empty() && std::isdigit(static_cast<unsigned char>(body[0]));
  const bool digitAfter = point != std::string::npos && point + 1 < body.size() &&
                          std::isdigit(static_cast<unsigned char>(body[point + 1]));
  if (!digitBefore && !digitAfter) return false;
  if (!digitBefore) body.insert(0, "0");
  else if (point != std::string::npos && !digitAfter) body.insert(point + 1, "0");
  double parsed = 0;
  const char* last = body.data() + body.size();
  const auto result = std::from_chars(body.data(), last, parsed);
  // Overflow such as 1e999 fails as well, and value stays untouched on failure.
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

double StrToFloatDot(std::string_view text) {
  double value = 0;
  if (!TryStrToFloatDot(text, value)) throw EConvertError::InvalidFloat(text);
  return value;
}

bool StrToBool(std::string_view text) {
  double number = 0;
  // Numbers are tried first, so "0.0" and "-0" are false; other text is compared with the two
  // words.
  if (TryStrToFloatDot(text, number)) return number != 0;
  if (SameTextNoCase(text, "true")) return true;
  if (SameTextNoCase(text, "false")) return false;
  throw EConvertError::InvalidBoolean(text);
}

std::string FloatToFixed(double value, int decimals, char separator) {
  std::string text = FloatToDotFixed(value, decimals);
  for (char& c : text) {
    if (c == '.') c = separator;
  }
  return text;
}

void ParseIdList(std::string_view text, std::vector<int64_t>& ids) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // An empty part before a point still counts: "12..3" gives 12, 0 and 3, while "12." gives
      // only 12.
      ids.push_back(LeadingInt64(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  // Every control byte counts as a blank here, not only space and tab.
  std::string_view rest = text.substr(start);
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
  while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= ' ') rest.remove_suffix(1);
  if (!rest.empty()) ids.push_back(LeadingInt64(rest));
}
