#pragma once
// A fresh template database with a small project tree, entries and the
// readers the project tests compare against.
#include <map>
#include <string>

#include "tests/db_identity/identity_fixture.h"

class ProjectsTest : public IdentityTest {
 protected:
  // An entry of the given type booked by user1 on the project.
  void AddEntry(std::int64_t project, double amount, int spendingtype) {
    Statement insert(*connection, "INSERT INTO spendings(project,date,amount,user,spendingtype) VALUES(?1,40511,?2,2,?3)");
    insert.BindInt64(1, project).BindDouble(2, amount).BindInt64(3, spendingtype).Execute();
  }
  std::int64_t Super(std::int64_t project) { return Count("SELECT super FROM projects WHERE id=" + std::to_string(project)); }
  // Every project's stored (time, expenses).
  std::map<std::int64_t, std::pair<double, double>> StoredTotals() {
    std::map<std::int64_t, std::pair<double, double>> totals;
    Statement rows(*connection, "SELECT id,timespent,expenses FROM projects");
    while (rows.Step()) totals[rows.ColumnInt64(0)] = {rows.ColumnDouble(1), rows.ColumnDouble(2)};
    return totals;
  }
  // A project record as the update action fills it, from the stored row.
  Project Record(std::int64_t id) {
    Project project;
    Statement row(*connection, "SELECT name,super FROM projects WHERE id=?");
    row.BindInt64(1, id);
    EXPECT_TRUE(row.Step());
    project.id = id;
    project.name = row.ColumnText(0);
    project.super = row.ColumnInt64(1);
    return project;
  }
  std::int64_t Root() { return Count("SELECT id FROM projects WHERE super=0"); }
};
