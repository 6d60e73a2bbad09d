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

}  // namespace
