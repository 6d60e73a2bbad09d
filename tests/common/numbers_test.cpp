/*
 * Checks the number texts under a locale that writes a comma, then their rounding, range and
 * refusal rules under the process's own locale. CommaLocale changes two separate settings, the C
 * locale and the C++ global locale, since library functions follow one or the other, and puts both
 * back after its test. The other tests need no fixture and run tables of inputs with the exact
 * text or value expected. Much of what they pin down is the difference between strict readers,
 * which throw EConvertError, and lenient ones, which cut or saturate.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"
#include "temp_dir.h"

namespace {

// Streams and other users of the C++ global locale take their separators from this facet, so code
// that formats through them would write 1234.5 as "1.234,5".
struct CommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with the value 3, not the digit: groups of three digits.
  std::string do_grouping() const override { return "\3"; }
};

// Runs the test body with a comma as the process's decimal separator: the C
// locale de_DE.UTF-8 (built into the test's own folder when the system has
// none) and a C++ global locale with a comma.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because a later setlocale call may overwrite the text behind
    // the returned pointer.
    savedLocale_ = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
      const std::string command =
          "localedef -i de_DE -f UTF-8 " + dir_.path() + "de_DE.UTF-8 >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        const char* old = std::getenv("LOCPATH");
        if (old != nullptr) savedLocPath_ = old, hadLocPath_ = true;
        // glibc looks for locales in LOCPATH, so the folder just built is found by the second
        // setlocale call.
        setenv("LOCPATH", dir_.path().c_str(), 1);
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
      }
    }
    // Asks the C library itself rather than trusting the steps above: localedef may be absent, and
    // then the separator is still a dot.
    cLocaleHasComma_ = std::localeconv()->decimal_point[0] == ',';
    // The new locale owns the facet and deletes it with its last reference, so there is no delete
    // here.
    savedGlobal_ = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  }
  void TearDown() override {
    // Making a named C++ locale global also sets the C locale, so the saved LC_NUMERIC has to be
    // put back after it, not before.
    std::locale::global(savedGlobal_);
    std::setlocale(LC_NUMERIC, savedLocale_.c_str());
    if (hadLocPath_) setenv("LOCPATH", savedLocPath_.c_str(), 1);
    else unsetenv("LOCPATH");
  }
  // Holds the locale built for the test. As a member it outlives TearDown, which still switches
  // away from that locale.
  TempDir dir_;
  std::string savedLocale_, savedLocPath_;
  bool hadLocPath_ = false;
  bool cLocaleHasComma_ = false;
  std::locale savedGlobal_;
};

}  // namespace

TEST_F(CommaLocale, NumbersAreWrittenAndReadWithADot) {
  // Only a note, not a skip: the C++ half of the check is still worth running.
  if (!cLocaleHasComma_) std::cout << "note: no comma-decimal C locale; only the C++ locale is changed\n";
  EXPECT_EQ(FloatToDotFixed(1234.5, 2), "1234.50");
  EXPECT_EQ(FloatToDotGeneral(0.5), "0.5");
  EXPECT_EQ(FloatToDotGeneral(-1234567.25), "-1234567.25");
  EXPECT_DOUBLE_EQ(StrToFloatDot("2.5"), 2.5);
  // The strict reader refuses a comma even where the locale has one, while ParseNumber, meant for
  // typed text, takes it as the decimal sign.
  EXPECT_THROW(StrToFloatDot("2,5"), EConvertError);
  EXPECT_DOUBLE_EQ(ParseNumber("3,5"), 3.5);
  EXPECT_EQ(NormalizeNumber("3,5"), "3.5");
  EXPECT_TRUE(StrToBool("0.5"));
}

// Rounding works on the decimal text of the value, not on its binary form: 2.675 is stored
// slightly below that, yet gives 2.68. It is also done in one step: 0.045 to one decimal is 0.0,
// where going by way of 0.05 would give 0.1. A result of zero loses its minus sign, and NaN gives
// a bare "0" whatever the decimals.
TEST(FloatToDotFixed, RoundsHalfAwayFromZeroOnTheDecimalValue) {
  struct Case {
    double value;
    int decimals;
    const char* out;
  } cases[] = {
      {1234.5, 2, "1234.50"}, {0.5, 0, "1"},        {1.5, 0, "2"},       {2.5, 0, "3"},
      {-0.5, 0, "-1"},        {-2.5, 0, "-3"},      {2.675, 2, "2.68"},  {1.005, 2, "1.01"},
      {0.125, 2, "0.13"},     {0.045, 1, "0.0"},    {0.05, 1, "0.1"},    {9.995, 2, "10.00"},
      {99.5, 0, "100"},       {0, 2, "0.00"},       {-0.001, 2, "0.00"}, {1e-20, 3, "0.000"},
      {123456789012.0, 0, "123456789012"},          {0.1, 18, "0.100000000000000000"},
      {1e21, 1, "1000000000000000000000.0"},        {std::nan(""), 2, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToDotFixed(c.value, c.decimals), c.out) << c.value << " " << c.decimals;
}

// Plain digits are kept up to 1e17 and down to 0.00001; 1e18 and 1.5e-6 switch to an exponent with
// a capital E and no plus sign. Negative zero and infinity both give "0".
TEST(FloatToDotGeneral, ShortestTextWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* out;
  } cases[] = {
      {2, "2"},         {0.5, "0.5"},         {0.1, "0.1"},     {-3.25, "-3.25"},       {100, "100"},
      {1e17, "100000000000000000"},           {1e18, "1E18"},   {1.5e20, "1.5E20"},     {0.0001, "0.0001"},
      {0.00001, "0.00001"}, {1.5e-6, "1.5E-6"}, {0.0, "0"},     {-0.0, "0"},            {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToDotGeneral(c.value), c.out) << c.value;
}

// Halves are not symmetric here, unlike in FloatToDotFixed: -1.5 + 0.5 is -1.0 and -1.7 + 0.5 is
// -1.2, which both cut to -1. Values outside 32 bits stop at the nearest limit, and NaN becomes 0.
TEST(RoundHalfUp, AddsAHalfAndCutsTowardZero) {
  EXPECT_EQ(RoundHalfUp(2.5), 3);
  EXPECT_EQ(RoundHalfUp(2.49), 2);
  EXPECT_EQ(RoundHalfUp(-0.4), 0);
  EXPECT_EQ(RoundHalfUp(-1.5), -1);
  EXPECT_EQ(RoundHalfUp(-1.7), -1);
  EXPECT_EQ(RoundHalfUp(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(RoundHalfUp(-1e12), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(RoundHalfUp(std::nan("")), 0);
}

TEST(IntegerText, StrictLenientAndBoolean) {
  EXPECT_EQ(StrToInt64(" -42"), -42);
  EXPECT_EQ(StrToInt64("+7"), 7);
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  // The strict reader allows blanks before the number but none after it, and no empty text. The
  // last entry has too many digits for 64 bits.
  for (const char* bad : {"", "12a", "1.0", "4 ", "+-1", "99999999999999999999"}) {
    try {
      StrToInt64(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      // The message quotes the input as it was given.
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
    }
  }
  // One more than the largest 32-bit value, so it is refused and not wrapped to a negative number.
  EXPECT_THROW(StrToInt("2147483648"), EConvertError);
  EXPECT_EQ(StrToInt64Def("x", -1), -1);

  // The lenient readers skip leading blanks, take a sign and digits, and stop at the first other
  // character; no digits at all give 0, not an error.
  EXPECT_EQ(LeadingInt("8080abc"), 8080);
  EXPECT_EQ(LeadingInt("  -12x"), -12);
  EXPECT_EQ(LeadingInt("abc"), 0);
  EXPECT_EQ(LeadingInt("99999999999"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(LeadingInt("-99999999999"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(LeadingInt64(" +9223372036854775807."), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(LeadingInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  // Digits past the range saturate instead of wrapping round to a small value.
  EXPECT_EQ(LeadingInt64("92233720368547758070"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(LeadingInt64("-99999999999999999999999"), std::numeric_limits<int64_t>::min());

  // A number is true when it isn't zero, fractions included, and the two words are read in any
  // case.
  for (const char* t : {"1", "2", "-1", "true", "TRUE", "True", "0.5"}) EXPECT_TRUE(StrToBool(t)) << t;
  for (const char* f : {"0", "false", "False", "0.0"}) EXPECT_FALSE(StrToBool(f)) << f;
  try {
    StrToBool("yes");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
  }
}

TEST(FloatText, NeedsADigitAndOneSign) {
  // Digits may be missing on one side of the point, and blanks are allowed on both ends, unlike in
  // StrToInt64.
  for (const char* good : {"5.", ".5", "-.5", " +2.5e1 ", "1.e2"}) {
    double value = 0;
    EXPECT_TRUE(TryStrToFloatDot(good, value)) << good;
  }
  EXPECT_DOUBLE_EQ(StrToFloatDot("-.5"), -0.5);
  EXPECT_DOUBLE_EQ(StrToFloatDot("1.e2"), 100);
  // A point, a sign or an exponent alone is no number, and neither are two signs.
  for (const char* bad : {".", "-.", "+", ".e5", "+-5", "-+5", "1e400"}) {
    double value = 0;
    // The Try form reports by its result what the other form throws, so both are held to the same
    // list. 1e400 is well formed but too large for a double.
    EXPECT_FALSE(TryStrToFloatDot(bad, value)) << bad;
    EXPECT_THROW(StrToFloatDot(bad), EConvertError) << bad;
  }
  EXPECT_THROW(StrToBool("."), EConvertError);
}
