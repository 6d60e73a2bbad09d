// The statistics query on a small fixture whose sums are computed by hand:
// time buckets, splits, groupings, cost conversion, the calculated field,
// and which entries the viewer's rights leave out.
#include <map>
#include <string>
#include <vector>

#include "service/db/stat_data.h"
#include "tests/db_identity/identity_fixture.h"

namespace {

using Sums = std::map<StatGrouping, double>;
using Columns = std::map<std::int64_t, double>;

// Day numbers: 2010-01-01 is day 40179, a Friday; Sunday 2010-01-03 (40181)
// opens week bucket 40180 / 7 = 5740.
constexpr double kJan4 = 40182, kJan5 = 40183, kJan6 = 40184, kJan10 = 40188, kFeb10 = 40219, kMar1_2011 = 40603;
constexpr std::int64_t kJan2010 = 1 + 12 * 2010 - 1, kFeb2010 = kJan2010 + 1;

class StatisticsTest : public IdentityTest {
 protected:
  void SetUp() override {
    IdentityTest::SetUp();
    carol = AddUser("carol");
    a = AddProject("A", 1);
    a1 = AddProject("A1", a);
    b = AddProject("B", 1);
    // The number field comes first: the list fields' filters are still
    // entries 0 and 1 of categoryFilters, whatever their columns.
    n = AddField("N", 1);
    f1 = AddField("F1", 2);
    f2 = AddField("F2", 2);
    d = AddField("D", 1, false);
    r1 = AddCategory(f1, 0, 1);
    x = AddCategory(f1, r1, 1.5);
    x1 = AddCategory(f1, x, 1);
    y = AddCategory(f1, r1, 1);
    r2 = AddCategory(f2, 0, 1);
    p = AddCategory(f2, r2, 2);
    //        user   project date     amount type f1  f2  n   d
    AddEntry(2, a, kJan4, 2, 1, x, p, 5, 100);
    AddEntry(2, a1, kJan5, 3, 1, x1, 0, 7, 0);
    AddEntry(2, b, kFeb10, 1, 1, y, 0, 0, 0);
    AddEntry(carol, a, kJan10, 4, 1, 0, 0, 0, 0);
    AddEntry(carol, b, kMar1_2011, 50, 2, 0, 0, 10, 0);
    AddEntry(2, 1, kJan6, 1, 1, 0, 0, 0, 0);  // on the root project itself
  }

  std::int64_t AddField(const std::string& name, int datatype, bool enabled = true) {
    Statement insert(*connection, "INSERT INTO logfields(name,datatype,spendingtype,enabled) VALUES(?1,?2,1,?3)");
    insert.BindText(1, name).BindInt64(2, datatype).BindInt64(3, enabled ? 1 : 0).Execute();
    const std::int64_t id = connection->LastInsertRowId();
    Exec("ALTER TABLE spendings ADD COLUMN custom" + std::to_string(id) + " NUMERIC");
    return id;
  }
  std::int64_t AddCategory(std::int64_t field, std::int64_t parent, double costf) {
    Statement insert(*connection, "INSERT INTO categories(field,supercat,name,costf) VALUES(?1,?2,'c',?3)");
    insert.BindInt64(1, field).BindInt64(2, parent).BindDouble(3, costf).Execute();
    return connection->LastInsertRowId();
  }
  // Category and number values of 0 are stored as NULL.
  void AddEntry(std::int64_t user, std::int64_t project, double date, double amount, int type, std::int64_t c1,
                std::int64_t c2, double number, double disabledNumber) {
    const std::string f = ",custom" + std::to_string(f1) + ",custom" + std::to_string(f2) + ",custom" +
                          std::to_string(n) + ",custom" + std::to_string(d);
    Statement insert(*connection, "INSERT INTO spendings(user,project,date,amount,spendingtype" + f +
                                      ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
    insert.BindInt64(1, user).BindInt64(2, project).BindDouble(3, date).BindDouble(4, amount).BindInt64(5, type);
    if (c1) insert.BindInt64(6, c1); else insert.BindNull(6);
    if (c2) insert.BindInt64(7, c2); else insert.BindNull(7);
    if (number) insert.BindDouble(8, number); else insert.BindNull(8);
    if (disabledNumber) insert.BindDouble(9, disabledNumber); else insert.BindNull(9);
    insert.Execute();
  }

  // A request as the pages make one: every user, time entries, no
  // conversion, the filters unset.
  static StatData Request(std::int8_t granularity, std::vector<std::int64_t> groupings,
                          std::int64_t splitBy = -1) {
    StatData request;
    request.granularity = granularity;
    request.spendingType = 1;
    request.allUsers = true;
    request.groupings = std::move(groupings);
    request.splitBy = splitBy;
    request.categoryFilters = {-1, -1};
    request.categoryFilterSet = {false, false};
    return request;
  }
  // Runs the query as the given user with the caches a page loads.
  void Query(StatData& request, std::int64_t as = 1) {
    ActAs(as);
    connection->LoadProjects(false);
    connection->LoadCategories();
    connection->QueryStatistics(request);
  }
  static Sums Totals(const StatData& request) {
    Sums sums;
    for (const auto& row : request.storage) sums[row.first] = row.second.total;
    return sums;
  }
  // The columns of the one row under the key, by split value; checks that
  // columns and split values agree.
  static Columns ColumnsOf(const StatData& request, const StatGrouping& key = {}) {
    EXPECT_EQ(request.splitColumnOf.size(), request.splitValues.size());
    for (std::size_t i = 0; i < request.splitValues.size(); ++i)
      EXPECT_EQ(request.splitColumnOf.at(request.splitValues[i]), static_cast<int>(i));
    Columns columns;
    const auto row = request.storage.find(key);
    if (row == request.storage.end()) return columns;
    EXPECT_LE(row->second.values.size(), request.splitValues.size());
    for (std::size_t i = 0; i < request.splitValues.size(); ++i)
      if (row->second.GetValue(i) != 0) columns[request.splitValues[i]] = row->second.GetValue(i);
    return columns;
  }

  std::int64_t carol, a, a1, b, n, f1, f2, d, r1, x, x1, y, r2, p;
};

TEST_F(StatisticsTest, FixtureDatesAreTheHandComputedDayNumbers) {
  EXPECT_EQ(EncodeDate(2010, 1, 4), kJan4);
  EXPECT_EQ(EncodeDate(2010, 1, 10), kJan10);
  EXPECT_EQ(EncodeDate(2010, 2, 10), kFeb10);
  EXPECT_EQ(EncodeDate(2011, 3, 1), kMar1_2011);
  EXPECT_EQ(DayOfWeek(kJan10), 1);  // a Sunday
}

TEST_F(StatisticsTest, TimeBucketsByGranularity) {
  struct Case {
    std::int8_t granularity;
    Sums expected;
  } cases[] = {
      {3, {{{kJan2010}, 10}, {{kFeb2010}, 1}}},
      // Sunday 2010-01-10 opens the next week.
      {4, {{{5740}, 6}, {{5741}, 4}, {{5745}, 1}}},
      {5, {{{40182}, 2}, {{40183}, 3}, {{40184}, 1}, {{40188}, 4}, {{40219}, 1}}},
      {2, {{{2010}, 11}}},
      {1, {{{0}, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.granularity));
    StatData request = Request(c.granularity, {StatCode::Period});
    Query(request);
    EXPECT_EQ(Totals(request), c.expected);
    EXPECT_TRUE(request.hasData);
    EXPECT_FALSE(request.dataLeftOut);
    EXPECT_EQ(request.splitValues, std::vector<std::int64_t>{0});
  }
}

TEST_F(StatisticsTest, ManyRowsEachSumTheirOwnEntriesOnly) {
  // Far more distinct rows than the first size of the row table, every key
  // met twice and not one after the other: no row may take another's sums.
  connection->ExecOrThrow("BEGIN");
  for (int pass = 0; pass < 2; ++pass)
    for (int day = 0; day < 1500; ++day) AddEntry(2, a1, 41000 + day, 1 + day % 7, 1, 0, 0, 0, 0);
  connection->ExecOrThrow("COMMIT");
  StatData request = Request(5, {StatCode::Period, StatCode::Project}, StatCode::User);
  Query(request);
  const Sums sums = Totals(request);
  for (int day = 0; day < 1500; ++day) {
    const auto row = sums.find(StatGrouping{41000 + day, a});
    ASSERT_NE(row, sums.end()) << day;
    EXPECT_EQ(row->second, 2.0 * (1 + day % 7)) << day;
  }
  EXPECT_EQ(sums.size(), 1500u + 5u);  // and the fixture's five days
}

TEST_F(StatisticsTest, WeekBucketRunsSundayToSaturday) {
  // Day 1 (1899-12-31) is a Sunday, day 7 a Saturday, day 8 the next Sunday.
  for (double day : {1.0, 7.9, 8.0}) AddEntry(carol, b, day, 1, 1, 0, 0, 0, 0);
  StatData request = Request(4, {StatCode::Period});
  request.active = true;
  request.from = 0;
  request.to = 10;
  Query(request);
  EXPECT_EQ(Totals(request), (Sums{{{0}, 2}, {{1}, 1}}));
}

TEST_F(StatisticsTest, TimeIsConvertedToCostWithTheCategoriesFactors) {
  // Base cost 20; the 2 h entry carries X (1.5) and P (2): 2 x 20 x 1.5 x 2 = 120.
  // With the others (3 h x 20, 1 h x 20, 4 h x 20, 1 h x 20) 2010 makes 300.
  struct Case {
    std::int64_t spendingType;
    bool timeAsCost;
    Sums expected;
  } cases[] = {
      {-1, false, {{{2010}, 300}, {{2011}, 50}}},
      {1, false, {{{2010}, 11}}},
      {1, true, {{{2010}, 300}}},
      {2, true, {{{2011}, 50}}},
      {2, false, {{{2011}, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spendingType) + (c.timeAsCost ? " as cost" : ""));
    StatData request = Request(2, {StatCode::Period});
    request.spendingType = c.spendingType;
    request.timeAsCost = c.timeAsCost;
    Query(request);
    EXPECT_EQ(Totals(request), c.expected);
  }
  Exec("UPDATE configs SET value='10' WHERE name='TimeCostF'");
  StatData request = Request(2, {StatCode::Period});
  request.spendingType = -1;
  Query(request);
  EXPECT_EQ(Totals(request), (Sums{{{2010}, 150}, {{2011}, 50}}));
}

TEST_F(StatisticsTest, SplitColumnsByUserProjectAndCategory) {
  {
    StatData request = Request(3, {}, StatCode::User);
    Query(request);
    EXPECT_EQ(ColumnsOf(request), (Columns{{2, 7}, {carol, 4}}));
    EXPECT_EQ(Totals(request), (Sums{{{}, 11}}));
  }
  {
    // Below the root: A gathers A1's entry; the root's own entry keys the root.
    StatData request = Request(3, {}, StatCode::Project);
    Query(request);
    EXPECT_EQ(ColumnsOf(request), (Columns{{a, 9}, {b, 1}, {1, 1}}));
  }
  {
    StatData request = Request(3, {}, StatCode::Project);
    request.projectId = a;
    Query(request);
    EXPECT_EQ(ColumnsOf(request), (Columns{{a, 6}, {a1, 3}}));
  }
  {
    // By the categories below the root; X gathers X1's entry; no value: 0.
    StatData request = Request(3, {}, f1);
    Query(request);
    EXPECT_EQ(ColumnsOf(request), (Columns{{x, 5}, {y, 1}, {0, 5}}));
    EXPECT_EQ(request.categoryFilters, (std::vector<std::int64_t>{r1, r2}));
  }
  {
    // Filtered to X: X's own entry in X's column, X1's in its own.
    StatData request = Request(3, {}, f1);
    request.categoryFilters = {x, -1};
    request.categoryFilterSet = {true, false};
    Query(request);
    EXPECT_EQ(ColumnsOf(request), (Columns{{x, 2}, {x1, 3}}));
  }
  {
    StatData request = Request(3, {}, f2);
    Query(request);
    EXPECT_EQ(ColumnsOf(request), (Columns{{p, 2}, {0, 9}}));
  }
}

TEST_F(StatisticsTest, RowsGroupedByProjectLevelUserAndCategory) {
  struct Case {
    std::vector<std::int64_t> groupings;
    Sums expected;
  } cases[] = {
      // The entry on the base project itself lies above level 1: -1.
      {{0, -3}, {{{a, kJan2010}, 9}, {{b, kFeb2010}, 1}, {{-1, kJan2010}, 1}}},
      {{0, 0}, {{{a, -1}, 6}, {{a, a1}, 3}, {{b, -1}, 1}, {{-1, -1}, 1}}},
      {{f1}, {{{x}, 2}, {{x1}, 3}, {{y}, 1}, {{0}, 5}}},
      {{-2, f2}, {{{2, p}, 2}, {{2, 0}, 5}, {{carol, 0}, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.groupings));
    StatData request = Request(3, c.groupings);
    Query(request);
    EXPECT_EQ(Totals(request), c.expected);
  }
  StatData request = Request(3, {0});
  request.projectId = a;
  Query(request);
  EXPECT_EQ(Totals(request), (Sums{{{-1}, 6}, {{a1}, 3}}));
}

TEST_F(StatisticsTest, CalculatedFieldIsSummedInsteadOfTheAmount) {
  StatData request = Request(2, {}, -1);
  request.spendingType = -1;
  request.calcFieldId = n;
  Query(request);
  EXPECT_EQ(Totals(request), (Sums{{{}, 5 + 7 + 10}}));
  EXPECT_EQ(request.categoryFieldIds, (std::vector<std::int64_t>{f1, f2}));

  // A field that is not enabled: no column, the amounts, nothing converted.
  StatData disabled = Request(2, {}, -1);
  disabled.spendingType = -1;
  disabled.calcFieldId = d;
  Query(disabled);
  EXPECT_EQ(Totals(disabled), (Sums{{{}, 2 + 3 + 1 + 4 + 50 + 1}}));
}

TEST_F(StatisticsTest, DateRangeCoversWholeDaysAndAcceptedWeeksFilter) {
  StatData range = Request(5, {StatCode::Period});
  range.active = true;
  range.from = kJan5 + 0.7;
  range.to = kJan6 + 0.2;
  Query(range);
  EXPECT_EQ(Totals(range), (Sums{{{40183}, 3}, {{40184}, 1}}));

  Exec("UPDATE spendings SET sheetstate=3 WHERE user=" + std::to_string(carol));
  StatData accepted = Request(5, {StatCode::Period});
  accepted.onlyAccepted = true;
  Query(accepted);
  EXPECT_EQ(Totals(accepted), (Sums{{{40188}, 4}}));
}

// Other users' entries count only on projects where the viewer may see the
// figures (0x201), the own ones and a managed user's where the viewer may read.
TEST_F(StatisticsTest, EntriesOnProjectsWithoutTheRightAreLeftOut) {
  const std::int64_t hidden = AddProject("C", 1, 1, true);  // stops inherited grants
  AddEntry(2, hidden, kJan4, 1, 1, 0, 0, 0, 0);
  const std::int64_t viewer = AddUser("viewer");
  GrantProject(1, UserAccessor(viewer), 0x201, 1);
  const std::int64_t reader = AddUser("reader");
  GrantProject(1, UserAccessor(reader), 0x5, 1);
  AddEntry(reader, a, kJan4, 1, 1, 0, 0, 0, 0);
  const std::int64_t boss = AddUser("boss");
  GrantProject(1, UserAccessor(boss), 0x1, 1);
  Exec("UPDATE users SET manager=" + std::to_string(boss) + " WHERE id=" + std::to_string(carol));

  struct Case {
    const char* what;
    std::int64_t as;
    bool allUsers;
    std::int64_t userId;
    double total;  // 0: nothing counted
    bool leftOut;
  } cases[] = {
      {"admin sees all", 1, true, -1, 13, false},
      {"viewer: not the entry on C", viewer, true, -1, 12, true},
      {"reader lacks 0x200 everywhere", reader, true, -1, 0, true},
      {"reader's own entries", reader, false, -1, 1, false},
      {"reader's own entries by id", reader, false, reader, 1, false},
      {"boss reads the managed user", boss, true, carol, 4, false},
      {"boss names the managed user alone", boss, false, carol, 4, false},
      {"boss does not manage user1", boss, true, 2, 0, true},
      {"user1's own, not on C", 2, false, -1, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatData request = Request(2, {});
    request.allUsers = c.allUsers;
    request.userId = c.userId;
    Query(request, c.as);
    EXPECT_EQ(Totals(request), c.total == 0 ? Sums{} : (Sums{{{}, c.total}}));
    EXPECT_EQ(request.hasData, c.total != 0);
    EXPECT_EQ(request.dataLeftOut, c.leftOut);
  }
}

TEST_F(StatisticsTest, UnknownFilterProjectOrCategoryAndBadCostSetting) {
  StatData project = Request(3, {StatCode::Period});
  project.projectId = 999;
  try {
    Query(project);
    ADD_FAILURE() << "no exception";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, 301);
  }
  EXPECT_TRUE(project.storage.empty());

  StatData category = Request(3, {StatCode::Period});
  category.categoryFilters = {999, -1};
  category.categoryFilterSet = {true, false};
  try {
    Query(category);
    ADD_FAILURE() << "no exception";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, 301);
  }

  Exec("UPDATE configs SET value='abc' WHERE name='TimeCostF'");
  StatData cost = Request(3, {StatCode::Period});
  EXPECT_THROW(Query(cost), EConvertError);
}

TEST_F(StatisticsTest, AnEntryOnAProjectThatIsGoneIsLeftOutNotFatal) {
  AddEntry(2, 4242, kJan4, 100, 1, 0, 0, 0, 0);  // its project row was removed by hand
  StatData request = Request(3, {});
  ASSERT_NO_THROW(Query(request));
  EXPECT_EQ(Totals(request), (Sums{{{}, 11}}));
  EXPECT_TRUE(request.dataLeftOut);
}

TEST_F(StatisticsTest, MissingFiltersCountAsUnset) {
  StatData request = Request(2, {}, f1);
  // Made before the second list field existed.
  request.categoryFilters = {x};
  request.categoryFilterSet = {true};
  Query(request);
  EXPECT_EQ(request.categoryFilters, (std::vector<std::int64_t>{x, r2}));
  EXPECT_EQ(ColumnsOf(request), (Columns{{x, 2}, {x1, 3}}));

  StatData none = Request(2, {}, f2);
  none.categoryFilters.clear();
  none.categoryFilterSet.clear();
  Query(none);
  EXPECT_EQ(none.categoryFilters, (std::vector<std::int64_t>{r1, r2}));
  EXPECT_EQ(ColumnsOf(none), (Columns{{p, 2}, {0, 9}}));
}

TEST_F(StatisticsTest, CategoryMissingFromTheCacheCostsFactorOneAndKeepsItsValue) {
  // A value that names no category (a damaged row), and one on the root itself.
  AddEntry(carol, b, kJan4, 1, 1, 999, 0, 0, 0);
  AddEntry(carol, b, kJan4, 1, 1, r1, 0, 0, 0);
  StatData request = Request(2, {}, f1);
  request.spendingType = -1;
  Query(request);
  const Columns columns = ColumnsOf(request);
  EXPECT_EQ(columns.at(999), 20);  // 1 h x 20 x 1
  EXPECT_EQ(columns.at(r1), 20);   // the root's own column
  EXPECT_EQ(columns.at(x), 120 + 60);
}

TEST_F(StatisticsTest, ProjectStepsAndAncestorAtLevel) {
  ActAs(1);
  connection->LoadProjects(false);
  const Project& root = *connection->FindProject(1);
  const Project& pa1 = *connection->FindProject(a1);
  const Project& pa = *connection->FindProject(a);
  const Project& pb = *connection->FindProject(b);
  EXPECT_EQ(ProjectStepsToAncestor(pa1, root), 2);
  EXPECT_EQ(ProjectStepsToAncestor(pa1, pa1), 0);
  EXPECT_EQ(ProjectStepsToAncestor(pa1, pb), -1);
  EXPECT_EQ(ProjectAncestorAtLevel(pa1, root, 0), 1);
  EXPECT_EQ(ProjectAncestorAtLevel(pa1, root, 1), a);
  EXPECT_EQ(ProjectAncestorAtLevel(pa1, root, 2), a1);
  EXPECT_EQ(ProjectAncestorAtLevel(pa1, root, 3), -1);
  EXPECT_EQ(ProjectAncestorAtLevel(pa1, pb, 0), -1);
  EXPECT_EQ(ProjectAncestorAtLevel(pa, root, 1), a);
}

}  // namespace
