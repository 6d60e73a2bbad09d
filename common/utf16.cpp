/*
 * Converts between UTF-8 and UTF-16 and brings text files of unknown encoding to UTF-8. Everything
 * that reads UTF-8 goes through the three-argument NextCodePoint, which reports bad bytes through
 * a flag; the conversions ignore the flag and keep the U+FFFD, while IsUtf8 stops at it.
 * TextFileToUtf8 picks the decoder by byte-order mark first and by validity second, with
 * Windows-1252 as the last resort.
 */
#include "common/utf16.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Encodes the value as given, without testing it, so callers must keep surrogates and values
// beyond U+10FFFF out. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

void AppendUnit(std::string& out, uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

char32_t NextCodePoint(std::string_view s, size_t& i, bool& ok) {
  // Requires i to be inside the text; callers test that before each call.
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length;
  char32_t cp;
  // C0 and C1 are no lead bytes here because they could only start overlong forms, which is why
  // the overlong test below needs no case for two bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { length = 3; cp = b0 & 0x0F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { length = 4; cp = b0 & 0x07; }
  else { ++i; ok = false; return kReplacement; }
  if (i + static_cast<size_t>(length) > s.size()) { ++i; ok = false; return kReplacement; }
  for (int k = 1; k < length; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    // Moves on by one byte only, so the byte that broke the sequence is read again as a possible
    // start: C3 followed by "A" gives U+FFFD and then "A".
    if ((b & 0xC0) != 0x80) { ++i; ok = false; return kReplacement; }
    cp = (cp << 6) | (b & 0x3F);
  }
  // A value that fits a shorter form is refused: E0 80 80 decodes to 0, below the 0x800 where
  // three bytes begin.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; ok = false; return kReplacement; }
  i += static_cast<size_t>(length);
  return cp;
}

namespace {

char32_t NextCodePoint(std::string_view s, size_t& i) {
  bool ok = true;
  // The "::" is needed: an unqualified name would find only this two-argument overload.
  return ::NextCodePoint(s, i, ok);
}

// UTF-16 bytes without byte-order mark in either byte order; an odd last
// byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  // Offset of the high byte within a unit: the first byte in big endian, the second in little
  // endian.
  const size_t high = bigEndian ? 0 : 1;
  auto unitAt = [&](size_t k) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * k + 1 - high]) |
                                 (static_cast<unsigned char>(bytes[2 * k + high]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    const uint16_t u = unitAt(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unitAt(k + 1) >= 0xDC00 && unitAt(k + 1) <= 0xDFFF) {
      // Each surrogate carries ten bits. D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, plus
      // 0x10000 is U+1F600. The extra ++k then passes the second unit.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (unitAt(k + 1) - 0xDC00)));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// UTF-8 with each bad byte replaced.
std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) AppendUtf8(out, NextCodePoint(bytes, i));
  return out;
}

// Windows-1252 is Latin-1 but for 0x80 to 0x9F, where it keeps typographic
// characters; its five unassigned bytes become U+FFFD.
std::string Windows1252ToUtf8(std::string_view bytes) {
  static constexpr char16_t kHighControls[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? static_cast<char32_t>(kHighControls[b - 0x80]) : static_cast<char32_t>(b));
  }
  return out;
}

}  // namespace

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      // The reverse of the pairing in Utf16ToUtf8: U+1F600 leaves v = 0xF600, whose upper ten bits
      // give D83D and lower ten bits DE00.
      AppendUnit(out, static_cast<uint16_t>(0xD800 | (v >> 10)));
      AppendUnit(out, static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      AppendUnit(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) { return Utf16ToUtf8(bytes, false); }

bool IsUtf8(std::string_view bytes) {
  bool ok = true;
  // Stops at the first bad sequence; an empty text counts as UTF-8.
  for (size_t i = 0; i < bytes.size() && ok;) NextCodePoint(bytes, i, ok);
  return ok;
}

std::string TextFileToUtf8(std::string_view bytes) {
  // The mark has settled the encoding, so bad bytes behind it become U+FFFD instead of sending the
  // whole text to Windows-1252.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ValidUtf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(bytes.substr(2), true);
  // Text in another 8-bit code page is hardly ever valid UTF-8 by chance:
  // its letters beyond ASCII would have to come in exactly UTF-8's pairs.
  if (IsUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}
