// Text files saved by other programs, read into the stored UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "common/utf16.h"

namespace {

// "Müller €5 – Zoë" and a character beyond the basic plane, in each encoding
// a spreadsheet program or editor may save.
const std::string kText = "M\xC3\xBCller \xE2\x82\xAC" "5 \xE2\x80\x93 Zo\xC3\xAB \xF0\x9F\x98\x80\r\n";

TEST(TextFileToUtf8, ReadsEveryEncodingOfTheSameText) {
  const std::string le = Utf8ToUtf16Le(kText);
  std::string be = le;
  for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  const struct {
    const char* encoding;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-8", kText, kText},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + kText, kText},
      {"UTF-16LE with byte-order mark", "\xFF\xFE" + le, kText},
      {"UTF-16BE with byte-order mark", "\xFE\xFF" + be, kText},
      // No emoji in an 8-bit code page; 0x80 and 0x96 are its euro sign and dash.
      {"Windows-1252", "M\xFCller \x80" "5 \x96 Zo\xEB\r\n", "M\xC3\xBCller \xE2\x82\xAC" "5 \xE2\x80\x93 Zo\xC3\xAB\r\n"},
      {"Windows-1252, unassigned byte", "a\x81z", "a\xEF\xBF\xBDz"},
      {"UTF-8 mark with a bad byte after it", "\xEF\xBB\xBF\xFCx", "\xEF\xBF\xBDx"},
      {"UTF-16 with a lone surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "\xEF\xBF\xBD" "A"},
      {"empty", "", ""},
      {"a byte-order mark alone", "\xFF\xFE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    EXPECT_EQ(TextFileToUtf8(c.bytes), c.text);
  }
}

TEST(IsUtf8, RefusesWhatIsNotWellFormed) {
  EXPECT_TRUE(IsUtf8(kText));
  EXPECT_TRUE(IsUtf8(""));
  for (const std::string bad : {"\xFC", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(IsUtf8("ok " + bad)) << ::testing::PrintToString(bad);
  }
}

// The one decoder: a bad sequence gives U+FFFD and moves on by one byte, so
// the bytes after it are read again as the start of what follows.
TEST(NextCodePoint, ReadsOneCodePointOrRefusesOneByte) {
  const struct {
    const char* what;
    std::string bytes;
    char32_t code;
    size_t length;
    bool ok;
  } cases[] = {
      {"ASCII", "A!", U'A', 1, true},
      {"two bytes", "\xC3\xBC!", 0xFC, 2, true},
      {"three bytes", "\xE2\x82\xAC!", 0x20AC, 3, true},
      {"four bytes", "\xF0\x9F\x98\x80!", 0x1F600, 4, true},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"stray continuation byte", "\x80" "A", 0xFFFD, 1, false},
      {"overlong two bytes", "\xC0\xAF", 0xFFFD, 1, false},
      {"overlong two bytes, C1", "\xC1\xBF", 0xFFFD, 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", 0xFFFD, 1, false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", 0xFFFD, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"lead byte F5", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"lead byte FF", "\xFF", 0xFFFD, 1, false},
      {"cut short at the end", "\xE2\x82", 0xFFFD, 1, false},
      {"continuation byte missing", "\xC3(", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t i = 0;
    bool ok = true;
    EXPECT_EQ(NextCodePoint(c.bytes, i, ok), c.code);
    EXPECT_EQ(i, c.length);
    EXPECT_EQ(ok, c.ok);
  }
}

}  // namespace
