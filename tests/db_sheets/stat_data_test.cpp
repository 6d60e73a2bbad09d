// The statistics result records: the order of the row keys and the columns
// that a row never received.
#include <gtest/gtest.h>

#include "service/db/stat_data.h"

namespace {

TEST(StatGroupingTest, ShorterKeysFirstThenSignedElementOrder) {
  const StatGrouping five{5}, oneTwo{1, 2}, oneThree{1, 3}, minusOneNine{-1, 9}, zeroZero{0, 0}, empty;
  EXPECT_TRUE(five < oneTwo);  // std::vector would put [5] after [1, 2]
  EXPECT_FALSE(oneTwo < five);
  EXPECT_TRUE(oneTwo < oneThree);
  EXPECT_TRUE(minusOneNine < zeroZero);
  EXPECT_TRUE(empty < five);
  EXPECT_FALSE((oneTwo < StatGrouping{1, 2}));

  StatStorage storage;
  for (const StatGrouping& key : {oneThree, five, zeroZero, oneTwo, minusOneNine}) storage[key].Add(0, 1);
  std::vector<StatGrouping> order;
  for (const auto& row : storage) order.push_back(row.first);
  EXPECT_EQ(order, (std::vector<StatGrouping>{five, minusOneNine, zeroZero, oneTwo, oneThree}));
}

TEST(StatSplitDataTest, ColumnsGrowOnDemandAndReadZeroBeyond) {
  StatSplitData row;
  EXPECT_EQ(row.GetValue(0), 0);
  row.Add(2, 1.5);
  row.Add(0, 2);
  row.Add(2, 1);
  EXPECT_EQ(row.values, (std::vector<double>{2, 0, 2.5}));
  EXPECT_EQ(row.total, 4.5);
  EXPECT_EQ(row.GetValue(2), 2.5);
  EXPECT_EQ(row.GetValue(3), 0);
  EXPECT_EQ(row.GetValue(1000), 0);
}

}  // namespace
