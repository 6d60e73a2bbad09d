// Who may change and delete which user: the rights matrix, including the
// keys of accounts that outrank the actor.
#include "identity_fixture.h"

namespace {

// The values index Row::codes and opNames, so all three must keep the same order. kOpCount stays
// last, since it sizes the codes array.
enum Op { kName, kPassword, kLogin, kManager, kDisable, kDelete, kOpCount };

class UserRightsTest : public IdentityTest {
 protected:
  // editor and peer hold 0x10 on part 2, deleter holds 0x20. boss has no grant at all: what boss
  // may do comes from managing worker and root2.
  void SetUp() override {
    IdentityTest::SetUp();
    editor = AddUser("editor");
    Grant(2, 0x10, UserAccessor(editor));
    deleter = AddUser("deleter");
    Grant(2, 0x20, UserAccessor(deleter));
    boss = AddUser("boss");
    plain = AddUser("plain");
    worker = AddUser("worker", boss);
    peer = AddUser("peer");
    Grant(2, 0x10, UserAccessor(peer));
    // root2 is a system administrator through nested groups.
    root2 = AddUser("root2", boss);
    const std::int64_t admins = GroupAccessor(AddGroup("Admins"));
    const std::int64_t inner = GroupAccessor(AddGroup("Inner"));
    // The right sits on Admins, two memberships away from root2. An outranking check that looked
    // only at direct grants or direct groups would miss it.
    Grant(1, 0x20, admins);
    AddMember(admins, inner);
    AddMember(inner, UserAccessor(root2));
  }

  // The check's answer for one change of the target.
  int Check(std::int64_t target, Op op) {
    // Deleting is asked by id and needs no changed record.
    if (op == kDelete) return connection->MayDeleteUsers({target});
    User record;
    record.id = target;
    EXPECT_TRUE(connection->LoadUser(record));
    // LoadUser fills pwd with the stored hash, while an empty pwd means that the password stays.
    // Left in place, the hash would count as a new password in every case.
    record.pwd.clear();
    switch (op) {
      case kName:
        record.name = "changed";
        break;
      case kPassword:
        record.pwd = "new password";
        break;
      case kLogin:
        record.usr = "renamed";
        break;
      case kManager:
        // plain is the manager of none of the targets, so this is a real change for each of them.
        record.manager = plain;
        break;
      case kDisable:
        record.enabled = false;
        break;
      default:
        break;
    }
    return connection->MayUpdateUser(record);
  }

  std::int64_t editor = 0, deleter = 0, boss = 0, plain = 0, worker = 0, peer = 0, root2 = 0;
};

}  // namespace

// 0 allows the change, 8 is AccessDenied and 14 is Protected. The checks change nothing, so rows
// and operations do not affect each other.
TEST_F(UserRightsTest, Matrix) {
  struct Row {
    const char* actor;
    const char* target;
    int codes[kOpCount];  // name, password, login, manager, disable, delete
  };
  // Password, login and manager are the keys to an account: on a target that outranks the actor
  // they are refused, even to its own manager, as boss with root2 shows. Name and disabling remain
  // open there. Disabling admin gives 14 even to plain, so protection is tested before rights,
  // while for deletion rights come first: editor gets 8, deleter 14.
  const Row rows[] = {
      {"admin", "worker", {0, 0, 0, 0, 0, 0}},    {"admin", "root2", {0, 0, 0, 0, 0, 0}},
      {"admin", "admin", {0, 0, 0, 0, 14, 14}},   {"editor", "worker", {0, 0, 0, 0, 0, 8}},
      {"editor", "peer", {0, 0, 0, 0, 0, 8}},     {"editor", "root2", {0, 8, 8, 8, 0, 8}},
      {"editor", "admin", {0, 8, 8, 8, 14, 8}},   {"deleter", "worker", {0, 0, 0, 0, 0, 0}},
      {"deleter", "peer", {0, 0, 0, 0, 0, 0}},    {"deleter", "root2", {0, 8, 8, 8, 0, 0}},
      {"deleter", "admin", {0, 8, 8, 8, 14, 14}}, {"boss", "worker", {0, 0, 0, 0, 0, 0}},
      {"boss", "peer", {8, 8, 8, 8, 8, 8}},       {"boss", "root2", {0, 8, 8, 8, 0, 0}},
      {"boss", "admin", {8, 8, 8, 8, 14, 8}},     {"plain", "worker", {8, 8, 8, 8, 8, 8}},
      {"plain", "root2", {8, 8, 8, 8, 8, 8}},     {"plain", "admin", {8, 8, 8, 8, 14, 8}},
      {"peer", "editor", {0, 0, 0, 0, 0, 8}},     {"root2", "root2", {0, 0, 0, 0, 0, 0}},
  };
  const char* opNames[] = {"name", "password", "login", "manager", "disable", "delete"};
  for (const Row& row : rows) {
    // Count returns the single number a query yields, so it serves here to turn a login name into
    // an id.
    ActAs(Count(std::string("SELECT id FROM users WHERE usr='") + row.actor + "'"));
    const std::int64_t target = Count(std::string("SELECT id FROM users WHERE usr='") + row.target + "'");
    for (int op = 0; op < kOpCount; ++op) {
      EXPECT_EQ(Check(target, static_cast<Op>(op)), row.codes[op])
          << row.actor << " -> " << row.target << ": " << opNames[op];
    }
  }
}

// The refusals are tried through UpdateUser itself, and the stored row is compared afterwards, so
// a check that ran after the write would be caught.
TEST_F(UserRightsTest, LesserAdministratorCannotTakeOverTheSuperAdministrator) {
  // Taken before ActAs, while the fixture's own user is still acting.
  const std::string storedBefore = [&] {
    User a = admin;
    connection->LoadUser(a);
    return a.pwd + "|" + a.usr;
  }();
  ActAs(editor);
  User target;
  target.id = 1;
  ASSERT_TRUE(connection->LoadUser(target));
  target.pwd = "mine now";
  EXPECT_EQ(connection->UpdateUser(target), ResultCode::AccessDenied);
  // Takes back the refused password, so that the next refusal is due to the login name alone.
  target.pwd.clear();
  target.usr = "admin2";
  EXPECT_EQ(connection->UpdateUser(target), ResultCode::AccessDenied);
  User after;
  after.id = 1;
  ASSERT_TRUE(connection->LoadUser(after));
  EXPECT_EQ(after.pwd + "|" + after.usr, storedBefore);

  // Its harmless fields stay editable.
  target.usr = "admin";
  target.name = "Chief";
  EXPECT_EQ(connection->UpdateUser(target), 0);
}

// Even the protection of user 1 gives way here: disabling and deleting return 0, where the matrix
// has 14 for admin.
TEST_F(UserRightsTest, InternalConnectionPassesEveryCheck) {
  connection->currentUser = nullptr;
  connection->internal = true;
  EXPECT_EQ(Check(1, kPassword), 0);
  EXPECT_EQ(Check(1, kDisable), 0);
  EXPECT_EQ(Check(1, kDelete), 0);
  // With a null currentUser there is nobody to outrank, and the answer must be no.
  EXPECT_FALSE(connection->OutranksCurrentUser(TemplateAdmin()));
}

TEST_F(UserRightsTest, DeleteCheckStopsAtTheFirstFailureInListOrder) {
  // A booked entry makes root2 undeletable, giving the list a second kind of failure next to the
  // protected user 1.
  Exec("INSERT INTO spendings(project,date,amount,user,spendingtype) VALUES(1,40000,1," + std::to_string(root2) +
       ",1)");
  ActAs(deleter);
  EXPECT_EQ(connection->MayDeleteUsers({worker, root2}), ResultCode::HasEntries);
  // User 1 stands before root2, so its code wins; in the first list root2 is the only obstacle.
  EXPECT_EQ(connection->MayDeleteUsers({worker, 1, root2}), ResultCode::Protected);
  ActAs(boss);
  // boss may delete worker as its manager but has no right over user 1, so the code is
  // AccessDenied, not Protected.
  EXPECT_EQ(connection->MayDeleteUsers({worker, 1}), ResultCode::AccessDenied);
  EXPECT_EQ(connection->MayDeleteUsers({}), 0);
}
