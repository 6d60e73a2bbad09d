// The statistics request read from the parameters of the table page and of
// the chart image: defaults, groupings, filters and the rules that differ.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "platform/http/http_values.h"
#include "common/dates.h"
#include "service/stats/stat_request.h"

namespace {

// Feeds query strings through the same path for every check: Read parses the text into HttpValues,
// then ReadStatisticsRequest fills a fresh StatData according to the page and the field list given
// here. The tests compare the members of that result, so the order of this list matters. Category
// filters get one slot per list field in list order: slot 0 belongs to field 12, slot 1 to field
// 9, and fields 3 and 7 get none. Adding or moving a list field here changes the expected filter
// vectors.
std::vector<LogField> Fields() {
  // A text field, two list fields and a number field: only the list fields filter.
  std::vector<LogField> fields(4);
  fields[0].id = 3, fields[0].datatype = FieldType::Text;
  fields[1].id = 12, fields[1].datatype = FieldType::List;
  fields[2].id = 7, fields[2].datatype = FieldType::Number;
  fields[3].id = 9, fields[3].datatype = FieldType::List;
  return fields;
}

StatData Read(const std::string& query, StatPage page) {
  HttpValues params;
  // Parsing also undoes percent-encoding: "2010%2D01%2D31" in a query below is read as the date
  // 2010-01-31.
  params.AddText(query);
  StatData data;
  ReadStatisticsRequest(params, Fields(), page, data);
  return data;
}

TEST(StatRequestTest, DefaultsOfEachPage) {
  const StatData table = Read("", StatPage::Table);
  EXPECT_EQ(table.granularity, 3);
  EXPECT_EQ(table.kind, 2);
  EXPECT_FALSE(table.active);
  EXPECT_EQ(table.from, 0);
  EXPECT_EQ(table.to, FarFutureDate);
  EXPECT_EQ(table.projectId, -1);
  EXPECT_EQ(table.splitBy, 0);
  EXPECT_EQ(table.groupings, (std::vector<std::int64_t>{-3}));
  EXPECT_TRUE(table.allUsers);
  EXPECT_EQ(table.userId, -1);
  EXPECT_FALSE(table.onlyAccepted);
  EXPECT_FALSE(table.timeAsCost);
  EXPECT_EQ(table.calcFieldId, -1);
  EXPECT_EQ(table.spendingType, 1);
  EXPECT_EQ(table.categoryFilters, (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(table.categoryFilterSet, (std::vector<bool>{false, false}));
  // Defaults alone do not start a query. The last checks of this test show what does: "cf=0" on
  // the table page and "gran=3" on the chart.
  EXPECT_FALSE(StatisticsQueryWanted(table, StatPage::Table));

  const StatData chart = Read("", StatPage::Chart);
  EXPECT_EQ(chart.granularity, 0);
  EXPECT_EQ(chart.kind, 7);
  EXPECT_TRUE(chart.active);  // last month
  EXPECT_EQ(chart.splitBy, -1);
  EXPECT_TRUE(chart.groupings.empty());
  EXPECT_EQ(chart.calcFieldId, 0);
  EXPECT_FALSE(StatisticsQueryWanted(chart, StatPage::Chart));
  EXPECT_TRUE(StatisticsQueryWanted(Read("gran=3", StatPage::Chart), StatPage::Chart));
  EXPECT_TRUE(StatisticsQueryWanted(Read("cf=0", StatPage::Table), StatPage::Table));
}

// "grp" is a list closed or separated by dots, and on the table page each 0 in it is repeated
// "lvl" times: "-3.0." with lvl=2 gives -3, 0, 0. Zero or negative levels remove the 0 altogether,
// an empty item counts as 0, and an empty "grp" brings back the default -3.
TEST(StatRequestTest, Groupings) {
  struct Case {
    const char* query;
    StatPage page;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"grp=-3.0.&lvl=2", StatPage::Table, {-3, 0, 0}},
      {"grp=-3.0.&lvl=2", StatPage::Chart, {-3}},
      {"grp=0.-2.&lvl=2", StatPage::Table, {0, 0, -2}},
      {"grp=0.&lvl=3", StatPage::Table, {0, 0, 0}},
      {"grp=-2", StatPage::Table, {-2}},
      {"grp=.", StatPage::Table, {0}},
      {"grp=0.&lvl=0", StatPage::Table, {}},
      {"grp=0.&lvl=-4", StatPage::Table, {}},
      {"grp=", StatPage::Table, {-3}},
      {"grp=12.-3.&lvl=x", StatPage::Table, {12, -3}},
      // An absurd level count stays within bounds.
      {"grp=0.&lvl=2000000000", StatPage::Table, std::vector<std::int64_t>(kMaxProjectLevels, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.query, c.page).groupings, c.expected) << c.query;
  std::string manyZeros = "grp=";
  // 1000 zeros at 32 levels each would ask for 32000 groupings; the list stops at kMaxGroupings.
  for (int i = 0; i < 1000; ++i) manyZeros += "0.";
  EXPECT_EQ(Read(manyZeros + "&lvl=32", StatPage::Table).groupings.size(), kMaxGroupings);
}

TEST(StatRequestTest, NumbersFlagsAndFilters) {
  const StatData data = Read("gran=5&range=1&sd=2010-1-1&ed=2010%2D01%2D31&prj=44&fspl=-2&f12=8&f9=-1&f7=5&"
                             "u=5000000000&vr=1&cf=7&tc=2&sptype=-1&au=0",
                             StatPage::Table);
  EXPECT_EQ(data.granularity, 5);
  EXPECT_TRUE(data.active);
  EXPECT_EQ(data.from, EncodeDate(2010, 1, 1));
  EXPECT_EQ(data.to, EncodeDate(2010, 1, 31));
  EXPECT_EQ(data.projectId, 44);
  EXPECT_EQ(data.splitBy, -2);
  // f12=8 fills the first slot. f9=-1 is the same as no filter, so its flag stays false, and f7 is
  // ignored because field 7 is a number field.
  EXPECT_EQ(data.categoryFilters, (std::vector<std::int64_t>{8, -1}));
  EXPECT_EQ(data.categoryFilterSet, (std::vector<bool>{true, false}));
  // Larger than 32 bits can hold, so user ids must be read as 64-bit numbers.
  EXPECT_EQ(data.userId, 5000000000);
  EXPECT_TRUE(data.onlyAccepted);
  EXPECT_EQ(data.calcFieldId, 7);
  EXPECT_TRUE(data.timeAsCost);
  EXPECT_EQ(data.spendingType, -1);
  EXPECT_FALSE(data.allUsers);

  // "au" 2: not all users on the table page, all users on the chart.
  EXPECT_FALSE(Read("au=2", StatPage::Table).allUsers);
  EXPECT_TRUE(Read("au=2", StatPage::Chart).allUsers);
  // Malformed numbers take the page's default; the low 8 bits of "gran" count.
  const StatData junk = Read("gran=abc&prj=1x&cf=&fspl=99999999999&sptype=2.5", StatPage::Table);
  EXPECT_EQ(junk.granularity, 3);
  EXPECT_EQ(junk.projectId, -1);
  EXPECT_EQ(junk.calcFieldId, -1);
  EXPECT_EQ(junk.splitBy, 0);
  EXPECT_EQ(junk.spendingType, 1);
  EXPECT_EQ(Read("gran=259", StatPage::Table).granularity, 3);
  // A period of kind 1 without dates runs from day 0 to 2100-01-01.
  const StatData open = Read("range=1", StatPage::Table);
  EXPECT_TRUE(open.active);
  EXPECT_EQ(open.from, 0);
  EXPECT_EQ(open.to, FarFutureDate);
}

TEST(StatRequestTest, ImpossibleDateIsRefused) {
  EXPECT_THROW(Read("range=1&sd=2010-13-01", StatPage::Table), EConvertError);
  // The date is checked even though no "range" asks for a period, and the exception leaves
  // ReadStatisticsRequest instead of a default being used.
  EXPECT_THROW(Read("ed=2026-02-30", StatPage::Chart), EConvertError);
}

}  // namespace
