/*
 * Codes and decodes request text byte by byte, each function in one pass, so a UTF-8 letter of two
 * bytes becomes two %XX groups.
 */
#include "platform/http/url_coding.h"

#include "common/text.h"

namespace {

bool KeptAsIs(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '$': case '(': case ')': case '*': case ',': case '-':
    case '.': case '/': case ':': case '_': case '@':
      return true;
    default:
      return false;
  }
}


}  // namespace

std::string URL_Encode(std::string_view text) {
  std::string out;
  // At worst each byte becomes three, so the buffer need not grow in the loop.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (KeptAsIs(c)) {
      out += ch;
    } else {
      out += '%';
      AppendHexByte(out, c);
    }
  }
  return out;
}

std::string URL_Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, which is "/"; the two digits are then skipped.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}
