/*
 * Pins down how an HttpValues set parses, merges and rewrites form-encoded text. Names match
 * without regard to case, so a repeated name updates the existing item instead of adding one. Each
 * test builds its own set, so none depends on another's state.
 */
#include "platform/http/http_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> Items(const HttpValues& values) {
  std::vector<std::pair<std::string, std::string>> items;
  for (size_t i = 0; i < values.GetItemCount(); ++i) {
    items.emplace_back(values.GetItemName(i), values.GetItemValue(i));
  }
  return items;
}

TEST(HttpValues, OneItemPerNameInOrderOfFirstOccurrenceLastValueWins) {
  HttpValues values;
  values.AddText("b=1&A=2&c=%41+x&&a=3&noval&B=4");
  using P = std::pair<std::string, std::string>;
  // B=4 overwrites b=1 but keeps the first spelling and position; the empty piece between && adds
  // no item.
  EXPECT_EQ(Items(values),
            (std::vector<P>{{"b", "4"}, {"A", "3"}, {"c", "%41+x"}, {"noval", ""}}));
  EXPECT_EQ(values.GetValue("a"), "3");
  EXPECT_EQ(values.GetValue("C"), "%41+x");  // kept encoded
  EXPECT_EQ(values.GetValue("missing"), "");
  EXPECT_EQ(values.GetAsText(), "b=4&A=3&c=%41+x&noval=");
  // One value read from the text without building the set agrees.
  const std::string text = "b=1&A=2&c=%41+x&&a=3&noval&B=4";
  EXPECT_EQ(HttpValues::ValueInText(text, "a"), "3");
  EXPECT_EQ(HttpValues::ValueInText(text, "NOVAL"), "");
  // Unlike GetValue, which returns "" here too, nullopt separates an absent name from one without
  // a value.
  EXPECT_EQ(HttpValues::ValueInText(text, "missing"), std::nullopt);
}

TEST(HttpValues, QueryAppendedAfterBodyOverridesBodyValue) {
  HttpValues params;
  params.AddText("act=save&page=users&x=1");
  // Call order decides precedence: page keeps its second place but takes the later value.
  params.AddText("page=projects&session=abc");
  EXPECT_EQ(params.GetAsText(), "act=save&page=projects&x=1&session=abc");
}

TEST(HttpValues, ValueMayHoldEqualsSigns) {
  HttpValues values;
  // Only the first = separates name from value.
  values.AddText("k=a=b");
  EXPECT_EQ(values.GetValue("k"), "a=b");
}

TEST(HttpValues, HasParamComparesExactlyOthersIgnoreCase) {
  HttpValues values;
  values.AddText("Page=1");
  EXPECT_TRUE(values.Contains("page"));
  EXPECT_TRUE(HasParam(values, "Page"));
  EXPECT_FALSE(HasParam(values, "page"));
  // A mere prefix of a stored name must not match.
  EXPECT_FALSE(HasParam(values, "Pag"));
}

TEST(HttpValues, FileItems) {
  HttpValues values;
  values.SetValue("thefile", "plain");
  EXPECT_FALSE(values.IsFile("thefile"));
  EXPECT_EQ(values.GetFile("thefile"), nullptr);
  values.SetFile("TheFile", HttpFile{"a b.csv", "text/csv", "x;y\n"});
  // ASSERT stops the test before a null file is dereferenced below.
  ASSERT_TRUE(values.IsFile("thefile"));
  EXPECT_EQ(values.GetFile("thefile")->content, "x;y\n");
  // A file item's text value is its file name, encoded, so the space becomes +.
  EXPECT_EQ(values.GetValue("thefile"), "a+b.csv");
  EXPECT_EQ(values.GetItemCount(), 1u);
  values.SetValue("thefile", "again plain");
  EXPECT_FALSE(values.IsFile("thefile"));
  EXPECT_FALSE(values.IsFile("missing"));
}

}  // namespace
