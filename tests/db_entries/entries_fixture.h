#pragma once
// A fresh template database with a small project tree, users, custom fields
// and entries laid out by plain SQL, for the entry queries and writes.
//
//   Projects (1, root)          user1 holds 4 here for its own bookings
//   +-- Alpha (p)
//   |   +-- A (a)
//   |   +-- B (b)
//   |   +-- Off (off, disabled)
//   +-- Closed (closed, stops the inheritance of rights)
#include <string>
#include <vector>

#include "tests/db_identity/identity_fixture.h"

class EntriesTest : public IdentityTest {
 protected:
  // A Monday and the Sunday that starts its week (day 1 is a Sunday).
  static constexpr double kMonday = 44998;
  static constexpr double kSunday = kMonday - 1;

  void SetUp() override {
    IdentityTest::SetUp();
    p = AddProject("Alpha", 1);
    a = AddProject("A", p);
    b = AddProject("B", p);
    off = AddProject("Off", p, 1, false, false);
    closed = AddProject("Closed", 1, 1, true);
    boss = AddUser("boss");
    worker = AddUser("worker", boss);
  }

  // A custom field with its columns, made directly (the field writes are not
  // under test here); returns its id.
  std::int64_t AddField(int datatype, std::int64_t spendingtype, bool enabled = true) {
    Exec("INSERT INTO logfields(name,datatype,spendingtype,required,enabled) VALUES('f'," + std::to_string(datatype) +
         "," + std::to_string(spendingtype) + ",0," + (enabled ? "1" : "0") + ")");
    const std::int64_t id = connection->LastInsertRowId();
    const std::string type = datatype == 0 ? "TEXT" : "NUMERIC";
    Exec("ALTER TABLE spendings ADD custom" + std::to_string(id) + " " + type);
    Exec("ALTER TABLE useruse ADD custom" + std::to_string(id) + " " + type);
    if (datatype == 2) rootCategory[id] = AddCategory(id, 0);
    return id;
  }
  std::int64_t AddCategory(std::int64_t field, std::int64_t parent) {
    Exec("INSERT INTO categories(field,name,supercat,enabled,manager) VALUES(" + std::to_string(field) + ",'c'," +
         std::to_string(parent) + ",1,1)");
    return connection->LastInsertRowId();
  }
  // An entry stored directly; returns its id.
  std::int64_t Entry(std::int64_t user, std::int64_t project, double date, double amount, int type = 1,
                     int sheetstate = 0) {
    Statement insert(*connection,
                     "INSERT INTO spendings(project,date,amount,user,spendingtype,sheetstate) VALUES(?,?,?,?,?,?)");
    insert.BindInt64(1, project).BindDouble(2, date).BindDouble(3, amount).BindInt64(4, user);
    insert.BindInt64(5, type).BindInt64(6, sheetstate).Execute();
    return connection->LastInsertRowId();
  }
  void Sheet(std::int64_t user, double weekKey, int state) {
    Exec("INSERT INTO spendingsheets(date,user,state,note) VALUES(" + std::to_string(weekKey) + "," +
         std::to_string(user) + "," + std::to_string(state) + ",'')");
  }
  // The caches a page holds while it reads.
  void LoadCaches() {
    connection->ClearCaches();
    connection->LoadBaseData();
    connection->LoadProjects(false);
    connection->LoadCategories();
  }
  Spending Record(std::int64_t user, std::int64_t project, double date, double amount, int type = 1) {
    Spending spending;
    spending.user = user;
    spending.projectId = project;
    spending.date = date;
    spending.amount = amount;
    spending.spendingtype = type;
    return spending;
  }
  std::int64_t Entries() { return Count("SELECT COUNT(*) FROM spendings"); }
  static std::vector<std::int64_t> Ids(const SpendingData& data) {
    std::vector<std::int64_t> ids;
    for (const auto& item : data.items) ids.push_back(item->id);
    return ids;
  }

  std::int64_t p = 0, a = 0, b = 0, off = 0, closed = 0;
  std::int64_t boss = 0, worker = 0;
  std::map<std::int64_t, std::int64_t> rootCategory;
};
