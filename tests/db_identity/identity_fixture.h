#pragma once
// A fresh template database with quick ways to lay out users, groups,
// grants and projects by plain SQL, and to act as one of the users.
#include <map>
#include <string>

#include "tests/db/db_test_support.h"

class IdentityTest : public DbTest {
 public:
  // A user with its own accessor row; returns the user id.
  std::int64_t AddUser(const std::string& usr, std::int64_t manager = 1, const std::string& name = "x") {
    Exec("INSERT INTO accessors(type) VALUES(1)");
    const std::int64_t accessor = connection->LastInsertRowId();
    Statement insert(
        *connection,
        "INSERT INTO users(usr,pwd,name,accessor,manager,email,enabled,notdel) VALUES(?1,'',?2,?3,?4,'',1,0)");
    insert.BindText(1, usr).BindText(2, name).BindInt64(3, accessor).BindInt64(4, manager).Execute();
    return connection->LastInsertRowId();
  }
  // A group managed by manager; returns the group id.
  std::int64_t AddGroup(const std::string& name, std::int64_t manager = 1) {
    Exec("INSERT INTO accessors(type) VALUES(1)");
    const std::int64_t accessor = connection->LastInsertRowId();
    Statement insert(*connection, "INSERT INTO groups(name,accessor,manager) VALUES(?1,?2,?3)");
    insert.BindText(1, name).BindInt64(2, accessor).BindInt64(3, manager).Execute();
    return connection->LastInsertRowId();
  }
  std::int64_t UserAccessor(std::int64_t userId) {
    return Count("SELECT accessor FROM users WHERE id=" + std::to_string(userId));
  }
  std::int64_t GroupAccessor(std::int64_t groupId) {
    return Count("SELECT accessor FROM groups WHERE id=" + std::to_string(groupId));
  }
  void AddMember(std::int64_t groupAccessor, std::int64_t memberAccessor) {
    Exec("INSERT INTO groupmembers(groupacc,memberacc) VALUES(" + std::to_string(groupAccessor) + "," +
         std::to_string(memberAccessor) + ")");
  }
  void Grant(std::int64_t part, std::int32_t rights, std::int64_t accessor) {
    Exec("INSERT INTO sysaccess(part,rights,accessor,notdel) VALUES(" + std::to_string(part) + "," +
         std::to_string(rights) + "," + std::to_string(accessor) + ",0)");
  }
  // A project below parent (0: a root); returns its id.
  std::int64_t AddProject(const std::string& name, std::int64_t parent, std::int64_t manager = 1,
                          bool permoverride = false, bool enabled = true) {
    Statement insert(*connection,
                     "INSERT INTO projects(name,super,manager,permoverride,enabled) VALUES(?1,?2,?3,?4,?5)");
    insert.BindText(1, name).BindInt64(2, parent).BindInt64(3, manager).BindInt64(4, permoverride ? 1 : 0);
    insert.BindInt64(5, enabled ? 1 : 0).Execute();
    return connection->LastInsertRowId();
  }
  void GrantProject(std::int64_t project, std::int64_t accessor, std::int32_t rights, int applysub) {
    Exec("INSERT INTO projectaccess(project,accessor,rights,applysub) VALUES(" + std::to_string(project) + "," +
         std::to_string(accessor) + "," + std::to_string(rights) + "," + std::to_string(applysub) + ")");
  }
  void Exec(const std::string& sql) { connection->ExecOrThrow(sql); }
  // A project's stored time and cost totals.
  double Time(std::int64_t project) {
    return connection->QueryDouble("SELECT timespent FROM projects WHERE id=" + std::to_string(project));
  }
  double Expenses(std::int64_t project) {
    return connection->QueryDouble("SELECT expenses FROM projects WHERE id=" + std::to_string(project));
  }

  // Acts as the stored user with this id (loaded with its groups) from now on.
  User& ActAs(std::int64_t userId) {
    User& user = actors[userId];
    user = User();
    user.id = userId;
    EXPECT_TRUE(connection->LoadUser(user));
    connection->currentUser = &user;
    connection->ClearCaches();
    connection->LoadBaseData();
    return user;
  }

  std::map<std::int64_t, User> actors;
};
