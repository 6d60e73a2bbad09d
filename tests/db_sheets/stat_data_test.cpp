// The statistics result records: the order of the row keys and the columns
// that a row never received.
#include <gtest/gtest.h>

#include <stdexcept>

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

// Rows summed in the order the entries came, handed over as they are: read
// back in key order, found by key, and added to without a second row.
TEST(StatStorageTest, SummedRowsReadInKeyOrderAndFoundByKey) {
  std::vector<StatSplitData> sums(4);
  sums[0].Add(0, 1);
  sums[1].Add(1, 2);
  sums[2].Add(0, 3);
  sums[3].Add(0, 4);
  StatStorage storage(2, {7, 1, -1, 9, 7, 0, 3, 5}, std::move(sums));

  std::vector<StatGrouping> order;
  std::vector<double> totals;
  for (const auto& [key, row] : storage) {
    order.push_back(key);
    totals.push_back(row.total);
  }
  EXPECT_EQ(order, (std::vector<StatGrouping>{{-1, 9}, {3, 5}, {7, 0}, {7, 1}}));
  EXPECT_EQ(totals, (std::vector<double>{2, 4, 3, 1}));

  EXPECT_EQ(storage.at({3, 5}).total, 4);
  EXPECT_EQ(storage.count({3, 6}), 0u);
  EXPECT_EQ(storage.count({3}), 0u);
  EXPECT_TRUE(storage.find(StatGrouping{7, 2}) == storage.end());
  EXPECT_THROW(storage.at({1, 1}), std::out_of_range);

  storage[{7, 0}].Add(0, 10);
  storage[{5, 5}].Add(0, 1);
  ASSERT_EQ(storage.size(), 5u);
  EXPECT_EQ(storage.at({7, 0}).total, 13);
  order.clear();
  for (const auto& row : storage) order.push_back(row.first);
  EXPECT_EQ(order, (std::vector<StatGrouping>{{-1, 9}, {3, 5}, {5, 5}, {7, 0}, {7, 1}}));

  // A key read from one table finds its row in another.
  StatStorage other;
  other[{5, 5}].Add(0, 8);
  EXPECT_EQ(storage.find(other.begin()->first)->second.total, 1);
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
