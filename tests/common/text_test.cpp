/*
 * Checks the text helpers: replacing, escaping for HTML, JavaScript and CSV, hex digits, affixes,
 * case folding, file names and the reading of typed numbers. For those, NormalizeNumberText only
 * tidies the text, while ParseNumber and NormalizeNumber also refuse what is no number and quote
 * the tidied text in their error.
 */
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/text.h"

// In "aaa" the first two letters match and are used up, so one "a" is left after the "b".
TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlap) {
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "\\"), "a\\b\\c");
  EXPECT_EQ(ReplaceAll("xyz", "q", "r"), "xyz");
  // A replacement holding the search text is not scanned again.
  EXPECT_EQ(ReplaceAll("ab", "a", "aa"), "aab");
  EXPECT_EQ(ReplaceAll("Hello %NAME%!", "%NAME%", ""), "Hello !");
}

// An empty text is found at every position, so a plain search loop would never get to the end.
TEST(ReplaceAll, EmptySearchReturnsTheText) {
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("", "", "x"), "");
}

TEST(Escapes, HtmlEscapesMarkupAndBothQuotes) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\" title='y'>&</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  // Applied twice, the ampersands are escaped again.
  EXPECT_EQ(HtmlEscape("&lt;"), "&amp;lt;");
  EXPECT_EQ(HtmlEscape("Grüße"), "Grüße");
}

// The text has to survive two readers: the HTML parser, which looks for "</script" and "<!--"
// before any script runs, and the JavaScript one, where quotes, backslashes and line breaks
// matter. U+2028 and U+2029 count as line ends in older JavaScript. U+2026 shares their first two
// bytes and must stay, so the third byte decides.
TEST(Escapes, JsEscapeCannotLeaveAStringOrScript) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\\"", "\\\\\\\""},  // backslash first, then the quote
      {"it's", "it\\'s"},
      {"</script><!--", "\\x3C\\/script\\>\\x3C!--"},
      {"a\nb\rc", "a\\nb\\rc"},
      {std::string("\t\x01\x1f\x7f", 4), "\\x09\\x01\\x1F\\x7F"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
      {"\xE2\x80\xA6 Grüße", "\xE2\x80\xA6 Grüße"},  // other characters stay
  };
  for (const Case& c : cases) EXPECT_EQ(JsEscape(c.in), c.out) << c.in;
}

TEST(Escapes, CsvDoublesQuotes) {
  // Only the inner quotes are doubled; the quotes around the field are not added here.
  EXPECT_EQ(CsvEscapeQuotes("say \"hi\""), "say \"\"hi\"\"");
}

TEST(Hex, DigitsBothWaysAndTheCharactersNextToThem) {
  // The refused characters sit directly before and after the three accepted ranges, where a wrong
  // comparison would show.
  for (const auto& [c, value] : {std::pair{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
                                 {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'\0', -1}}) {
    EXPECT_EQ(HexValue(c), value) << c;
  }
  std::string out;
  // Appends to what is there, in capitals unless told otherwise.
  AppendHexByte(out, 0xA5);
  AppendHexByte(out, 0x0F, HexCase::Lower);
  EXPECT_EQ(out, "A50f");
  const unsigned char bytes[] = {0x00, 0x9B, 0xFF};
  EXPECT_EQ(HexEncodeLower(bytes, 3), "009bff");
}

TEST(TextHelpers, PositionsPaddingAndAffixes) {
  // Positions count from 1. Anything lower gives the whole text, and one past the end gives "".
  EXPECT_EQ(TextFrom("abc", 2), "bc");
  EXPECT_EQ(TextFrom("abc", 0), "abc");
  EXPECT_EQ(TextFrom("abc", -5), "abc");
  EXPECT_EQ(TextFrom("abc", 4), "");
  EXPECT_EQ(ZeroPad("7", 2), "07");
  // Padding only adds: a text already longer than the width is not cut.
  EXPECT_EQ(ZeroPad("123", 2), "123");
  EXPECT_EQ(ZeroPad("999", 4), "0999");
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_TRUE(StartsWith("abc", "ab"));
  EXPECT_FALSE(StartsWith("ab", "abc"));
  EXPECT_FALSE(StartsWith("abc", "Ab"));
  EXPECT_TRUE(EndsWith("abc", "c"));
  EXPECT_TRUE(EndsWith("abc", ""));
  EXPECT_FALSE(EndsWith("abc", "abcd"));
}

// The last dot or comma is taken as the decimal sign and earlier ones are dropped, so "1.234,56"
// and "1,234.56" agree and "1.2.3" becomes "12.3". Signs, letters and blanks go too.
TEST(NumberText, NormalizesWhatUsersType) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"3,5 h", "3.5"},     {"1.2.3", "12.3"},   {"1.234,56", "1234.56"}, {"1,234.56", "1234.56"},
      {"-12", "12"},        {"€ 20", "20"},      {"abc", ""},             {"", ""},
      {"5.", "5."},         {",5", ".5"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeNumberText(c.in), c.out) << c.in;
}

TEST(NumberText, ParseAndNormalizeNumber) {
  EXPECT_DOUBLE_EQ(ParseNumber("1.234,5"), 1234.5);
  // The minus is dropped, not refused, so the value comes back positive.
  EXPECT_DOUBLE_EQ(ParseNumber("-2,5"), 2.5);
  EXPECT_DOUBLE_EQ(ParseNumber("5."), 5.0);
  EXPECT_DOUBLE_EQ(ParseNumber(",25"), 0.25);
  EXPECT_EQ(NormalizeNumber("12,5"), "12.5");
  for (const char* bad : {"", "abc", ".", " - , "}) {
    try {
      ParseNumber(bad);
      ADD_FAILURE() << "no error for '" << bad << "'";
    } catch (const EConvertError& e) {
      // For "abc" nothing is left after tidying, so the message starts with two quotes and nothing
      // between them.
      EXPECT_EQ(std::string(e.what()), "'" + NormalizeNumberText(bad) + "' is not a valid floating point value");
    }
  }
  EXPECT_THROW(NormalizeNumber("x"), EConvertError);
}

// Works on code points, not bytes: the two bytes of a Greek or Cyrillic capital change together,
// and bytes that form no character pass through unchanged.
TEST(FoldCase, LowersTheLettersOfEveryScriptAndKeepsOtherBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\xC3\x9Cmlaute", "\xC3\xBCmlaute"},        // Ü
               {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},  // Greek capitals
               {"\xD0\x94\xD0\xB0", "\xD0\xB4\xD0\xB0"},  // Cyrillic
               {"MiXeD 1-2", "mixed 1-2"},
               {"\xE2\x82\xAC\xFF\xC3", "\xE2\x82\xAC\xFF\xC3"},  // no letters, broken bytes kept
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.in), c.out) << c.in;
}

// A time or a number with a word is refused as a whole: its digits joined
// would be another number ("1:30" is not 130 hours).
TEST(NumberText, TimesAndWordsAreNoNumbers) {
  for (const char* bad : {"1:30", "0:45", ":5", "8,5 Std.", "3,5 h", "1e3", "12 \xC3\xA4", "\xD1\x87 5", "5\xE6\x99\x82"}) {
    try {
      ParseNumber(bad);
      ADD_FAILURE() << "no error for '" << bad << "'";
    } catch (const EConvertError& e) {
      // NormalizeNumberText drops the word, so the refusal has to come from the original text:
      // "3,5 h" tidies to "3.5" and is still refused.
      EXPECT_EQ(std::string(e.what()), "'" + NormalizeNumberText(bad) + "' is not a valid floating point value");
    }
    EXPECT_THROW(NormalizeNumber(bad), EConvertError) << bad;
  }
  // Signs, separators and currency signs are still dropped around the digits.
  struct Case {
    const char* in;
    double out;
  } kept[] = {{"\xE2\x82\xAC 20", 20}, {"1\xC2\xA0" "234,5", 1234.5}, {"1\xE2\x80\x99" "234.5", 1234.5},
              {"-2,5", 2.5}, {"$ 7.25", 7.25}};
  // A no-break space and a typographic apostrophe count as thousands separators. Their literals
  // are split because a hex escape would take the following digits as its own.
  for (const Case& c : kept) EXPECT_DOUBLE_EQ(ParseNumber(c.in), c.out) << c.in;
}

// The flag decides whether blanks are replaced as well. Each character is replaced singly, so the
// length in characters stays the same: CR and LF give two underscores. A quote or line break would
// end the name early in a download header.
TEST(SafeFileName, ReplacesReservedAndHeaderBreakingCharacters) {
  EXPECT_EQ(SafeFileName("a:b c", true), "a_b_c");
  EXPECT_EQ(SafeFileName("a:b c", false), "a_b c");
  EXPECT_EQ(SafeFileName("*/:<>?\\|", false), "________");
  EXPECT_EQ(SafeFileName("x\r\ny\"z", false), "x__y_z");
}
