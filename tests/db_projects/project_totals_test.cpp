// The running project totals and their recount from the entries.
#include "projects_fixture.h"

namespace {

TEST_F(ProjectsTest, RecountSumsEachSubtreeAndSkipsWhatCountsNowhere) {
  const std::int64_t a = AddProject("A", Root());
  const std::int64_t a1 = AddProject("A1", a);
  AddEntry(a1, 2.5, 1);
  AddEntry(a1, 4, 2);
  AddEntry(a, 1, 1);
  AddEntry(a, 50, 3);       // neither time nor cost
  AddEntry(999999, 70, 1);  // its project is gone
  // Wrong figures in every row show that the recount replaces the stored totals instead of adding
  // to them, and that the refused call as user 2 leaves them untouched.
  Exec("UPDATE projects SET timespent=123, expenses=456");
  ActAs(2);
  EXPECT_EQ(connection->RecalculateProjectTotals(), ResultCode::AccessDenied);
  EXPECT_DOUBLE_EQ(Time(a), 123);
  ActAs(1);
  ASSERT_EQ(connection->RecalculateProjectTotals(), 0);
  // The map is compared whole, so no other project may exist. A1 holds its own 2.5 and 4; A adds
  // its own 1 to reach 3.5, and the root repeats A.
  const std::map<std::int64_t, std::pair<double, double>> expected = {
      {Root(), {3.5, 4}}, {a, {3.5, 4}}, {a1, {2.5, 4}}};
  EXPECT_EQ(StoredTotals(), expected);
}

TEST_F(ProjectsTest, AddToProjectTotalsWalksUpToTheRoot) {
  const std::int64_t a = AddProject("A", Root());
  const std::int64_t a1 = AddProject("A1", a);
  const std::int64_t b = AddProject("B", Root());
  connection->LoadProjects(false);
  connection->AddToProjectTotals(connection->FindProject(a1), 2, 1);
  connection->AddToProjectTotals(connection->FindProject(a1), 5, 2);
  // A negative amount takes time back from A and the root only: 2 - 0.5 = 1.5 there, while A1
  // below keeps its 2.
  connection->AddToProjectTotals(connection->FindProject(a), -0.5, 1);
  connection->AddToProjectTotals(connection->FindProject(a), 9, 7);  // no such kind: nothing
  const std::map<std::int64_t, std::pair<double, double>> expected = {
      {Root(), {1.5, 5}}, {a, {1.5, 5}}, {a1, {2, 5}}, {b, {0, 0}}};
  EXPECT_EQ(StoredTotals(), expected);
  EXPECT_DOUBLE_EQ(connection->FindProject(a1)->timespent, 0);  // the cache is left as loaded
}

}  // namespace
