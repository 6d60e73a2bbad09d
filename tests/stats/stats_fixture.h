#pragma once
// A small installation whose statistics are computed by hand: two users, a
// project tree, one list field with cost factors, time entries and one
// expense, queried through the real statistics query.
#include "service/db/stat_data.h"
#include "service/db/configured_formats.h"
#include "tests/db_identity/identity_fixture.h"

// 2010-01-04 is a Monday; Sunday 2010-01-03 opens its week.
constexpr double kJan4 = 40182, kJan5 = 40183, kJan6 = 40184, kJan10 = 40188, kFeb10 = 40219;

class StatsFixture : public IdentityTest {
 protected:
  void SetUp() override {
    IdentityTest::SetUp();
    Exec("UPDATE configs SET value='10' WHERE name='TimeCostF'");
    Exec("UPDATE configs SET value='EUR' WHERE name='CurSym'");
    Exec("UPDATE configs SET value='0' WHERE name='DateFmt'");
    ann = AddUser("ann", 1, "Ann");
    carol = AddUser("carol", 1, "Carol \"C\", Jr");
    a = AddProject("A", 1);
    a1 = AddProject("A1", a);
    b = AddProject("B <b>", 1);
    field = AddListField("Kind");
    root = AddCategory(field, 0, "Kind", 1);
    x = AddCategory(field, root, "x", 1.5);
    y = AddCategory(field, root, "y", 1);
    //       user   project date    amount type category
    AddEntry(ann, a, kJan4, 2, 1, x);
    AddEntry(ann, a1, kJan5, 3, 1, y);
    AddEntry(ann, 1, kJan6, 1, 1, 0);  // on the root project itself
    AddEntry(carol, a, kJan10, 4, 1, 0);
    AddEntry(carol, b, kJan6, 50, 2, 0);
    AddEntry(ann, b, kFeb10, 1.5, 1, x);
    ActAs(1);
  }

  std::int64_t AddListField(const std::string& name) {
    Statement insert(*connection, "INSERT INTO logfields(name,datatype,spendingtype,enabled) VALUES(?1,2,1,1)");
    insert.BindText(1, name).Execute();
    const std::int64_t id = connection->LastInsertRowId();
    Exec("ALTER TABLE spendings ADD COLUMN custom" + std::to_string(id) + " NUMERIC");
    return id;
  }
  std::int64_t AddCategory(std::int64_t inField, std::int64_t parent, const std::string& name, double costf) {
    Statement insert(*connection, "INSERT INTO categories(field,supercat,name,costf) VALUES(?1,?2,?3,?4)");
    insert.BindInt64(1, inField).BindInt64(2, parent).BindText(3, name).BindDouble(4, costf).Execute();
    return connection->LastInsertRowId();
  }
  void AddEntry(std::int64_t user, std::int64_t project, double date, double amount, int type, std::int64_t category) {
    Statement insert(*connection, "INSERT INTO spendings(user,project,date,amount,spendingtype,custom" +
                                      std::to_string(field) + ") VALUES(?1,?2,?3,?4,?5,?6)");
    insert.BindInt64(1, user).BindInt64(2, project).BindDouble(3, date).BindDouble(4, amount).BindInt64(5, type);
    if (category) insert.BindInt64(6, category); else insert.BindNull(6);
    insert.Execute();
  }

  // A request as the table page makes one: every user, time in hours, one
  // unset filter for the list field.
  static StatData Request(std::int8_t granularity, std::vector<std::int64_t> groupings, std::int64_t splitBy = -1) {
    StatData data;
    data.granularity = granularity;
    data.spendingType = 1;
    data.allUsers = true;
    data.calcFieldId = 0;
    data.groupings = std::move(groupings);
    data.splitBy = splitBy;
    data.categoryFilters = {-1};
    data.categoryFilterSet = {false};
    return data;
  }
  void Query(StatData& data) {
    connection->LoadCategories();
    connection->LoadProjects(false);
    connection->QueryStatistics(data);
  }

  // The display settings as a page reads them, after any change a test made.
  DisplayFormats Formats() const { return DisplayFormats::Of(connection.get()); }

  std::int64_t ann = 0, carol = 0, a = 0, a1 = 0, b = 0, field = 0, root = 0, x = 0, y = 0;
};
