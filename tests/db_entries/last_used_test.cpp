// The last used values that a booking leaves for the next new entry.
#include "entries_fixture.h"

namespace {

class LastUsedTest : public EntriesTest {
 protected:
  void SetUp() override {
    EntriesTest::SetUp();
    timeText = AddField(0, 1);
    timeList = AddField(2, 1);
    costList = AddField(2, 2);
    seven = AddCategory(timeList, rootCategory[timeList]);
    other = AddCategory(timeList, rootCategory[timeList]);
    travel = AddCategory(costList, rootCategory[costList]);
    GrantProject(1, UserAccessor(boss), 0x805, 1);  // own bookings and bookings for others
  }
  static LogFieldData Value(int datatype, const std::string& text, std::int64_t id) {
    LogFieldData value;
    value.datatype = datatype;
    value.text = text;
    value.id = id;
    return value;
  }
  int BookTime(std::int64_t user, std::int64_t project, std::int64_t category, const std::string& text = "t") {
    Spending spending = Record(user, project, kMonday, 1, 1);
    spending.customs = {Value(0, text, 0), Value(2, "", category)};
    return connection->InsertSpending(spending);
  }
  int BookCost(std::int64_t user, std::int64_t project, std::int64_t category) {
    Spending spending = Record(user, project, kMonday, 10, 2);
    spending.customs = {Value(2, "", category)};
    return connection->InsertSpending(spending);
  }
  // The current user's last used values for a spending type.
  Spending Read(int type) {
    LoadCaches();
    Spending spending;
    spending.spendingtype = type;
    connection->LoadLastUsedValues(spending);
    return spending;
  }
  std::int64_t Column(std::int64_t user, const std::string& column) {
    return Count("SELECT " + column + " FROM useruse WHERE userid=" + std::to_string(user));
  }

  std::int64_t timeText = 0, timeList = 0, costList = 0, seven = 0, other = 0, travel = 0;
};

TEST_F(LastUsedTest, TimeAndCostValuesLiveSideBySide) {
  ActAs(2);
  ASSERT_EQ(BookTime(2, a, seven, "first"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM useruse WHERE userid=2"), 1);
  Spending time = Read(1);
  EXPECT_EQ(time.projectId, a);
  ASSERT_EQ(time.customs.size(), 1u);  // the category field only, not the text
  EXPECT_EQ(time.customs[0].id, seven);

  ActAs(2);
  ASSERT_EQ(BookCost(2, b, travel), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM useruse WHERE userid=2"), 1);
  time = Read(1);
  EXPECT_EQ(time.projectId, b);
  ASSERT_EQ(time.customs.size(), 1u);
  EXPECT_EQ(time.customs[0].id, seven);
  const Spending cost = Read(2);
  ASSERT_EQ(cost.customs.size(), 1u);
  EXPECT_EQ(cost.customs[0].id, travel);

  // The text value is stored though never read back.
  Statement text(*connection, "SELECT custom" + std::to_string(timeText) + " FROM useruse WHERE userid=2");
  ASSERT_TRUE(text.Step());
  EXPECT_EQ(text.ColumnText(0), "first");
}

TEST_F(LastUsedTest, EachUserKeepsItsOwnRow) {
  ActAs(2);
  ASSERT_EQ(BookTime(2, a, seven), 0);
  ActAs(boss);
  ASSERT_EQ(BookTime(boss, b, other), 0);
  // The manager books for the worker: the manager's row changes, the
  // worker gets none and user1 keeps its values.
  ASSERT_EQ(BookTime(worker, p, seven), 0);
  EXPECT_EQ(Column(boss, "project"), p);
  EXPECT_EQ(Column(boss, "custom" + std::to_string(timeList)), seven);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM useruse WHERE userid=" + std::to_string(worker)), 0);
  EXPECT_EQ(Column(2, "project"), a);
  EXPECT_EQ(Column(2, "custom" + std::to_string(timeList)), seven);

  ActAs(2);
  ASSERT_EQ(BookTime(2, b, other), 0);
  EXPECT_EQ(Column(boss, "project"), p);
  EXPECT_EQ(Column(2, "project"), b);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM useruse"), 2);
}

TEST_F(LastUsedTest, NothingStoredWithoutABookingThatSucceeds) {
  ActAs(2);
  const Spending none = Read(1);
  EXPECT_EQ(none.projectId, 0);
  EXPECT_TRUE(none.customs.empty());
  // A refused booking (the week is accepted) leaves no last used values.
  Sheet(2, kMonday, 3);
  ActAs(2);
  EXPECT_EQ(BookTime(2, a, seven), 16);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM useruse"), 0);
}

}  // namespace
