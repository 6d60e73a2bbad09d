// The page-side number and date texts: id lists, fixed-point numbers and
// the "Y-M-D" dates of page parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/dates.h"
#include "common/errors.h"
#include "common/numbers.h"

namespace {

// Ids are separated by dots and read leniently: "9x" is 9 and "abc" is 0. An empty piece before a
// dot counts as 0, so "1..2" gives 1, 0, 2, but nothing after the last dot adds no id.
TEST(PageTexts, IdLists) {
  const std::pair<const char*, std::vector<int64_t>> cases[] = {
      {"12.7.3", {12, 7, 3}}, {"12.7.", {12, 7}},   {".5", {0, 5}},      {"", {}},
      {"1..2", {1, 0, 2}},    {" -4.+5. 6 ", {-4, 5, 6}}, {"9x.3", {9, 3}}, {"abc", {0}},
      {"99999999999999999999", {INT64_MAX}},
  };
  for (const auto& [text, expected] : cases) {
    // The 42 shows that ParseIdList appends and leaves what the list already holds.
    std::vector<int64_t> ids = {42};
    ParseIdList(text, ids);
    std::vector<int64_t> want = {42};
    want.insert(want.end(), expected.begin(), expected.end());
    EXPECT_EQ(ids, want) << text;
  }
}

// Text that isn't three parts split by "-" gives the fallback, while three parts that make no date
// throw. A caller that passes a fallback must still expect EConvertError.
TEST(PageTexts, YmdDates) {
  const TDateTime fallback = EncodeDate(2000, 1, 1);
  EXPECT_EQ(ParseYmd("2024-03-05", fallback), EncodeDate(2024, 3, 5));
  EXPECT_EQ(ParseYmd("2024-3-5", fallback), EncodeDate(2024, 3, 5));
  EXPECT_EQ(ParseYmd("2024/03/05", fallback), fallback);
  EXPECT_EQ(ParseYmd("2024-03", fallback), fallback);
  EXPECT_EQ(ParseYmd("2024-03-05-1", fallback), fallback);
  // An impossible date is refused, never moved to another day.
  EXPECT_THROW(ParseYmd("2024-02-30", fallback), EConvertError);
  EXPECT_THROW(ParseYmd("x-1-1", fallback), EConvertError);
  // The fraction is the time of day, here 18:00, and is dropped. Month and day get no leading
  // zero, and ParseYmd reads that form back.
  EXPECT_EQ(DateToYmd(EncodeDate(2024, 3, 5) + 0.75), "2024-3-5");
  // Day zero of TDateTime.
  EXPECT_EQ(DateToYmd(0), "1899-12-30");
}

// The caller chooses the decimal sign, and thousands are not grouped. Halves go away from zero, so
// -0.125 becomes -0.13.
TEST(PageTexts, FixedNumbers) {
  EXPECT_EQ(FloatToFixed(1.5, 2, ','), "1,50");
  EXPECT_EQ(FloatToFixed(-0.125, 2, '.'), "-0.13");
  EXPECT_EQ(FloatToFixed(1234567.891, 1, '.'), "1234567.9");
  EXPECT_EQ(FloatToFixed(0.5, 0, ','), "1");
}

}  // namespace
