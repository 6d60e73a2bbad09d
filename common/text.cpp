/*
 * Escapes, trims, splits, compares and case-folds 8-bit text, and turns numbers typed by people
 * into doubles. Number input takes one path: RefuseTimeOrWords rejects a colon or a letter,
 * NormalizeNumberText reduces the rest to digits and one point, and ConvertNormalized parses that
 * or throws EConvertError. FoldCase decodes with NextCodePoint and looks up lower case in a C
 * library locale that is opened once and kept while the process runs. TrimBlanks and SplitLines
 * return views, so the text given to them must outlive their results.
 */
#include "common/text.h"

#include <locale.h>
#include <wctype.h>

#include "common/errors.h"
#include "common/numbers.h"
#include "common/utf16.h"

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  // An empty search would be found at every position without moving pos, and the loop would never
  // end.
  if (search.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t hit = text.find(search, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    // Continues behind the match in the source text, so the replacement itself is not searched.
    // CsvEscapeQuotes relies on this: its replacement contains the quote it searches for.
    pos = hit + search.size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // One pass over the input: the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}


char HexDigit(unsigned value, HexCase hexCase) {
  static const char kUpper[] = "0123456789ABCDEF";
  static const char kLower[] = "0123456789abcdef";
  // The mask keeps the index inside the table and lets AppendHexByte pass a whole byte for its low
  // digit: 0xE2 gives 14 and then 2, "E2".
  return (hexCase == HexCase::Upper ? kUpper : kLower)[value & 0xF];
}

void AppendHexByte(std::string& out, unsigned char byte, HexCase hexCase) {
  out += HexDigit(byte >> 4, hexCase);
  out += HexDigit(byte, hexCase);
}

std::string HexEncodeLower(const unsigned char* bytes, std::size_t count) {
  std::string out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) AppendHexByte(out, bytes[i], HexCase::Lower);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string JsEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\'': out += "\\'"; continue;
      case '>': out += "\\>"; continue;
      case '<': out += "\\x3C"; continue;  // no "<!--" or "</script" inside a script
      case '/': out += "\\/"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    // Two digits always follow "\x", so a digit that comes next in the text is not taken into the
    // escape: byte 0x01 before "5" gives "\x015".
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHexByte(out, c);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line inside older script engines.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes; the loop's own ++i then passes the lead byte.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CsvEscapeQuotes(std::string_view text) { return ReplaceAll(text, "\"", "\"\""); }

std::string TextFrom(std::string_view text, long long position) {
  if (position < 1) position = 1;
  // The cast is sound because position is at least 1 here. For "abcde", position 3 gives "cde", 5
  // gives "e" and 6 gives the empty text.
  if (static_cast<unsigned long long>(position) > text.size()) return {};
  return std::string(text.substr(static_cast<size_t>(position - 1)));
}

std::string ZeroPad(std::string_view text, int width) {
  std::string out;
  // The width counts bytes. "7" at width 2 becomes "07"; a text already that long, or a width of 0
  // or less, adds nothing, and the text is never cut.
  if (width > 0 && text.size() < static_cast<size_t>(width)) out.assign(static_cast<size_t>(width) - text.size(), '0');
  out.append(text);
  return out;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap around for a suffix
  // longer than the text.
  return suffix.size() <= text.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view TrimBlanks(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

namespace {
// The Unicode case tables of the C library come with its UTF-8 locale; the
// process's own locale is never changed for them.
locale_t Utf8CaseTables() {
  // Opened on the first call and never freed. It is null when the system lacks this locale;
  // FoldCase then lowers ASCII letters only.
  static const locale_t tables = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return tables;
}

}  // namespace

std::string FoldCase(std::string_view utf8) {
  const locale_t tables = Utf8CaseTables();
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    // NextCodePoint only ever clears the flag, so it has to start as true for each character.
    bool ok = true;
    const char32_t code = NextCodePoint(utf8, i, ok);
    if (code < 0x80) {
      out += static_cast<char>(code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code);
      continue;
    }
    const wint_t lower = ok && tables != static_cast<locale_t>(nullptr)
                             ? towlower_l(static_cast<wint_t>(code), tables)
                             : static_cast<wint_t>(code);
    // A bad byte and a letter without a lower case stay as they were.
    if (!ok || lower == static_cast<wint_t>(code)) out.append(utf8.substr(start, i - start));
    else AppendUtf8(out, static_cast<char32_t>(lower));
  }
  return out;
}

std::string NormalizeNumberText(std::string_view text) {
  std::string reversed;
  bool separatorSeen = false;
  // Reads from the right, so the first separator met is the last one in the text and becomes the
  // decimal point; those further left are dropped. "1.234,56" is collected as "65.4321" and turned
  // round to "1234.56".
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      reversed += c;
    } else if ((c == '.' || c == ',') && !separatorSeen) {
      separatorSeen = true;
      reversed += '.';
    }
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

namespace {
// The normalised text holds only digits and at most one ".": a number when
// at least one digit is there.
double ConvertNormalized(const std::string& normalized) {
  double value = 0;
  // The exception carries the normalised text, not what the user typed.
  if (!TryStrToFloatDot(normalized, value)) throw EConvertError::InvalidFloat(normalized);
  return value;
}
}  // namespace

namespace {
// A letter of any script: ASCII letters, and every character from U+00C0 on
// that is no blank, punctuation or currency sign (those a number may carry:
// a no-break space as thousands separator, U+2019, the euro sign).
bool IsLetterAt(std::string_view text, std::size_t i, std::size_t& length) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  length = 1;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // The lead byte gives the length of the sequence, which the caller uses to step to the next
  // character even when this one is no letter.
  if ((c & 0xE0) == 0xC0) length = 2;
  else if ((c & 0xF0) == 0xE0) length = 3;
  else if ((c & 0xF8) == 0xF0) length = 4;
  else return false;  // a stray continuation byte is no character of its own
  if (i + length > text.size()) return false;
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // For C3 BC this gives 3, and the next line makes (3 << 6) | 0x3C = U+00FC, a letter.
  char32_t code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  if (code < 0xC0 || code == 0xD7 || code == 0xF7) return false;  // Latin-1 signs, x and division sign
  if (code >= 0x2000 && code <= 0x20CF) return false;              // general punctuation and currency signs
  if (code >= 0x3000 && code <= 0x303F) return false;              // ideographic blank and punctuation
  return true;
}

// A time as "1:30" or a word as "8,5 Std." is no number: reading its digits
// alone would book 130 or 85.
void RefuseTimeOrWords(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    if (text[i] == ':' || IsLetterAt(text, i, length)) throw EConvertError::InvalidFloat(NormalizeNumberText(text));
    i += length;
  }
}
}  // namespace

double ParseNumber(std::string_view text) {
  RefuseTimeOrWords(text);
  return ConvertNormalized(NormalizeNumberText(text));
}

std::string NormalizeNumber(std::string_view text) {
  RefuseTimeOrWords(text);
  std::string normalized = NormalizeNumberText(text);
  // Called only for its exception; the converted value is not needed.
  ConvertNormalized(normalized);
  return normalized;
}

std::string SafeFileName(std::string_view text, bool alsoSpaces) {
  std::string out(text);
  for (char& c : out) {
    // Taken as unsigned because char may be signed: bytes from 0x80 on would otherwise be
    // negative, pass the test for control characters and break up UTF-8 letters.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': case '"':
        c = '_';
        break;
      case ' ':
        if (alsoSpaces) c = '_';
        break;
      default:
        // Control characters would break the header the name is sent in.
        if (u < 0x20 || u == 0x7F) c = '_';
    }
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(start, i - start));
      // CR LF counts as one end, so it makes no empty line in between: "a\r\n\r\nb\n" gives "a",
      // "" and "b".
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
