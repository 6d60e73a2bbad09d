// Users: loading with nested groups, the lists and their paging, and the writes.
#include "common/password_hash.h"
#include "common/salted_encryption.h"
#include "identity_fixture.h"

namespace {

class UsersTest : public IdentityTest {};

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> Logins(const UserListData& list) {
  std::vector<std::string> logins;
  for (const auto& user : list.items) logins.push_back(user->usr);
  return logins;
}

}  // namespace

// With id left at its default of -1 the lookup goes by usr. A miss returns false and must not
// overwrite what the caller put in the record.
TEST_F(UsersTest, LoadByLoginNameFillsTheRecordOrLeavesItAlone) {
  User user;
  user.usr = "nobody";
  user.name = "kept";
  EXPECT_FALSE(connection->LoadUser(user));
  EXPECT_EQ(user.id, -1);
  EXPECT_EQ(user.name, "kept");

  User found;
  found.usr = "user1";
  bool ok = false;
  // The returned code tells whether the call failed, and ok tells whether a user was found.
  EXPECT_EQ(connection->TryLoadUser(found, ok), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(found.id, 2);
  EXPECT_EQ(found.accessor, 2);
  EXPECT_TRUE(found.groupAccessors.empty());
}

TEST_F(UsersTest, NestedGroupsAreCollectedOnceEvenInACycle) {
  const std::int64_t u = AddUser("u");
  const std::int64_t a = GroupAccessor(AddGroup("A"));
  const std::int64_t b = GroupAccessor(AddGroup("B"));
  const std::int64_t c = GroupAccessor(AddGroup("C"));
  // AddMember takes the group first, then the member: u is in A, A is in B, B is in C.
  AddMember(a, UserAccessor(u));
  AddMember(b, a);
  AddMember(c, b);
  User user;
  user.id = u;
  ASSERT_TRUE(connection->LoadUser(user));
  // Nearest group first, then outward.
  EXPECT_EQ(user.groupAccessors, (std::vector<std::int64_t>{a, b, c}));

  // With these two links the groups can be reached by several ways and without end. The list must
  // stay the same, each group once.
  AddMember(a, c);  // A -> B -> C -> A
  AddMember(a, b);  // and B -> A directly
  ASSERT_TRUE(connection->LoadUser(user));
  EXPECT_EQ(user.groupAccessors, (std::vector<std::int64_t>{a, b, c}));
  // A right granted to the far end of the cycle reaches the user.
  Grant(3, 0x10, c);
  connection->currentUser = &user;
  // The system rights belong to the current user's accessors, so they are loaded again after the
  // user has been switched.
  connection->LoadSysAccess();
  EXPECT_TRUE(connection->HasSystemRight(3, 0x10));
  EXPECT_FALSE(connection->HasSystemRight(2, 0x1));
}

// The total is not always the full count: counting stops one row past ten pages from the start.
// Page size 15 at row 30 gives 30 + 150 + 1 = 181 with more set, while 100 per page would reach
// 1001 and so finds all 402.
TEST_F(UsersTest, PagingOfTheFullList) {
  // 400 users "u000".."u399" sort after "admin" and before "user1".
  Exec("BEGIN");
  // One transaction around the loop spares a commit for each of the 400 users.
  for (int i = 0; i < 400; ++i) {
    char login[8];
    std::snprintf(login, sizeof login, "u%03d", i);
    AddUser(login);
  }
  Exec("COMMIT");
  struct Case {
    int pageSize;
    int start;
    bool noPaging;
    size_t items;
    int total;
    bool more;
    // Login name of the first row on the page, or null where the page must be empty.
    const char* first;
  };
  // Row 390 is u389, because admin takes row 0, and rows 390 to 401 make 12 items. A start past
  // the end gives no items but the true total. Page size 0 counts 0 + 0 + 1 = 1 row, and a
  // negative size acts the same way.
  const Case cases[] = {
      {15, 30, false, 15, 181, true, "u029"},  // rows 30..44: admin is row 0
      {15, 0, false, 15, 151, true, "admin"},    {100, 0, false, 100, 402, false, "admin"},
      {100, 390, false, 12, 402, false, "u389"}, {15, 500, false, 0, 402, false, nullptr},
      {15, -7, false, 15, 151, true, "admin"},  // a negative start acts as 0
      {0, 0, false, 0, 1, true, nullptr},       // page size 0: no rows, no crash
      {-1, 0, false, 0, 1, true, nullptr},       {0, 0, true, 402, 402, false, "admin"},
  };
  for (const Case& c : cases) {
    UserListData list;
    list.pageSize = c.pageSize;
    list.start = c.start;
    list.noPaging = c.noPaging;
    connection->ListUsers(list, false);
    SCOPED_TRACE("page " + std::to_string(c.pageSize) + " start " + std::to_string(c.start));
    EXPECT_EQ(list.items.size(), c.items);
    EXPECT_EQ(list.total, c.total);
    EXPECT_EQ(list.more, c.more);
    if (c.first) {
      ASSERT_FALSE(list.items.empty());
      EXPECT_EQ(list.items[0]->usr, c.first);
    }
  }
}

TEST_F(UsersTest, ListsShowManagersAndHideUsersWithoutOne) {
  // boss gets an empty name on purpose: the list then has only managerUsr to show for worker's
  // manager.
  const std::int64_t boss = AddUser("boss", 1, "");
  AddUser("worker", boss, "Worker");
  // No user has id 999. The lists leave such a user out, so lost appears in neither of them.
  AddUser("lost", 999);
  Exec("UPDATE users SET enabled=0 WHERE usr='worker'");
  UserListData list;
  list.noPaging = true;
  connection->ListUsers(list, false);
  EXPECT_EQ(Logins(list), (std::vector<std::string>{"admin", "boss", "user1", "worker"}));
  EXPECT_EQ(list.items[3]->managerUsr, "boss");
  EXPECT_EQ(list.items[3]->managerName, "");
  EXPECT_EQ(list.items[2]->managerName, "Administrator");

  UserListData enabled;
  enabled.noPaging = true;
  // The second argument limits the list to enabled users, which drops worker.
  connection->ListUsers(enabled, true);
  EXPECT_EQ(Logins(enabled), (std::vector<std::string>{"admin", "boss", "user1"}));

  // The user without a manager row still loads by id.
  User lost;
  // Only usr is set, so this lookup goes by login name; a manager without a row does not prevent
  // it.
  lost.usr = "lost";
  EXPECT_TRUE(connection->LoadUser(lost));

  // Managed users need no right; the full list does.
  ActAs(boss);
  UserListData managed;
  connection->ListManagedUsers(managed);
  // worker was disabled above and is listed all the same: a manager sees disabled users too.
  EXPECT_EQ(Logins(managed), (std::vector<std::string>{"worker"}));
  EXPECT_TRUE(connection->ManagesAnyUser());
  EXPECT_TRUE(connection->IsManagerOf(Count("SELECT id FROM users WHERE usr='worker'")));
  EXPECT_FALSE(connection->IsManagerOf(2));
  UserListData denied;
  // TryListUsers reports the refusal as a code and must not leave a partly filled list.
  EXPECT_EQ(connection->TryListUsers(denied, false), ResultCode::AccessDenied);
  EXPECT_TRUE(denied.items.empty());
}

TEST_F(UsersTest, InsertStoresAHashAndTheNameDefault) {
  const std::int64_t group = AddGroup("G");
  User user;
  user.usr = "newbie";
  user.pwd = "s3cret";
  user.manager = 2;
  user.enabled = true;
  ASSERT_EQ(connection->InsertUser(user, {group}), 0);
  // InsertUser writes the new id and accessor back into the caller's record. Ids 1 and 2 belong to
  // the fixture's users.
  EXPECT_GT(user.id, 2);
  User stored;
  stored.id = user.id;
  ASSERT_TRUE(connection->LoadUser(stored));
  // No name was given, so the login name was stored in its place.
  EXPECT_EQ(stored.name, "newbie");
  EXPECT_EQ(stored.accessor, user.accessor);
  EXPECT_TRUE(IsPasswordHash(stored.pwd));
  EXPECT_EQ(stored.pwd.find("s3cret"), std::string::npos);
  EXPECT_TRUE(connection->VerifyUserPassword(stored, "s3cret"));
  // Differs only in the case of the first letter.
  EXPECT_FALSE(connection->VerifyUserPassword(stored, "S3cret"));
  EXPECT_EQ(stored.groupAccessors, (std::vector<std::int64_t>{GroupAccessor(group)}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM accessors WHERE id=" + std::to_string(user.accessor)), 1);

  // A hash made by the caller is stored as it is when the caller says so;
  // otherwise whatever is given is the password, a hash-looking text too.
  const std::string hash = HashPassword("other");
  stored.pwd = hash;
  // pwdHashed says how to read pwd: true stores the text unchanged, false hashes it whatever it
  // looks like.
  stored.pwdHashed = true;
  ASSERT_EQ(connection->UpdateUser(stored), 0);
  ASSERT_TRUE(connection->LoadUser(stored));
  EXPECT_EQ(stored.pwd, hash);
  EXPECT_TRUE(connection->VerifyUserPassword(stored, "other"));
  stored.pwd = hash;
  stored.pwdHashed = false;
  ASSERT_EQ(connection->UpdateUser(stored), 0);
  ASSERT_TRUE(connection->LoadUser(stored));
  EXPECT_NE(stored.pwd, hash);
  // The hash's text has itself become the password, and the word it was made from no longer opens
  // the account.
  EXPECT_TRUE(connection->VerifyUserPassword(stored, hash));
  EXPECT_FALSE(connection->VerifyUserPassword(stored, "other"));
}

// TakeChangedPasswords hands over the ids of users with a new password and empties its list. A
// change that was rolled back must not be reported.
TEST_F(UsersTest, ChangedPasswordsAreReportedOnceAndOnlyWhenCommitted) {
  User user;
  user.id = 2;
  ASSERT_TRUE(connection->LoadUser(user));
  // Loading put the stored hash into pwd, and an empty pwd is what tells UpdateUser to leave the
  // password alone.
  user.pwd.clear();
  ASSERT_EQ(connection->UpdateUser(user), 0);
  EXPECT_TRUE(connection->TakeChangedPasswords().empty()) << "no new password";
  user.pwd = "first";
  ASSERT_EQ(connection->UpdateUser(user), 0);
  // Changed, then undone by a later failure of the same write.
  EXPECT_NE(connection->RunWrite([&] {
    user.pwd = "second";
    connection->UpdateUserRow(user);
    // The throw makes RunWrite undo the row update and return a code other than 0. The return
    // after it is never reached, but it gives the lambda its int result.
    throw EQuillbook(ResultCode::OtherError);
    return 0;
  }),
            0);
  EXPECT_EQ(connection->TakeChangedPasswords(), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(connection->TakeChangedPasswords().empty());
  ASSERT_TRUE(connection->LoadUser(user));
  // The stored password is still the committed one, so the second change was undone in the table
  // as well.
  EXPECT_TRUE(connection->VerifyUserPassword(user, "first"));
}

TEST_F(UsersTest, BadInsertsAreRefusedAndStoreNothing) {
  const std::int64_t users = Count("SELECT COUNT(*) FROM users");
  // A user comes with a row in accessors, so an insert that was only half undone would show up in
  // this count.
  const std::int64_t accessors = Count("SELECT COUNT(*) FROM accessors");
  struct Case {
    const char* usr;
    std::int64_t manager;
    std::int64_t group;  // 0: none
    int code;
  };
  // The last case has a valid login name and manager and fails on the group alone, yet it must
  // leave no user behind.
  const Case cases[] = {
      {"", 1, 0, ResultCode::OtherError},                                                    // empty login name
      {"user1", 1, 0, ResultCode::OtherError},                                               // taken login name
      {"fresh", 999, 0, ResultCode::NoSuchItem},                                             // unknown manager
      {"fresh", -1, 0, ResultCode::NoSuchItem},  {"fresh", 1, 999, ResultCode::NoSuchItem},  // unknown group
  };
  for (const Case& c : cases) {
    User user;
    user.usr = c.usr;
    user.manager = c.manager;
    std::vector<std::int64_t> groups;
    if (c.group) groups.push_back(c.group);
    EXPECT_EQ(connection->InsertUser(user, groups), c.code) << c.usr << " " << c.manager;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users"), users);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM accessors"), accessors);
}

// A refused group refuses the whole insert; the user is not created without it.
TEST_F(UsersTest, CreatorWithoutGroupRightsCannotPlaceTheUserInAGroup) {
  const std::int64_t creator = AddUser("creator");
  Grant(2, 0x101, UserAccessor(creator));  // creates users, may not change groups
  const std::int64_t group = AddGroup("G");
  ActAs(creator);
  User user;
  user.usr = "placed";
  user.manager = creator;
  EXPECT_EQ(connection->InsertUser(user, {group}), ResultCode::AccessDenied);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE usr='placed'"), 0);
  User plain;
  plain.usr = "plain";
  plain.manager = creator;
  // The same creator succeeds without a group, which shows that the group was the reason for the
  // refusal above.
  EXPECT_EQ(connection->InsertUser(plain, {}), 0);
}

TEST_F(UsersTest, UpdateKeepsOrReplacesThePassword) {
  User user = user1;
  ASSERT_TRUE(connection->LoadUser(user));
  user.pwd = "first";
  ASSERT_EQ(connection->UpdateUser(user), 0);
  // The reload replaces the typed password in the record with the stored hash, which the later
  // comparison needs.
  ASSERT_TRUE(connection->LoadUser(user));
  const std::string firstHash = user.pwd;
  EXPECT_TRUE(connection->VerifyUserPassword(user, "first"));

  // Empty means keep, not an empty password: the hash must be the same after the update.
  user.pwd.clear();
  user.name = "Renamed";
  user.email = "u1@example.org";
  ASSERT_EQ(connection->UpdateUser(user), 0);
  ASSERT_TRUE(connection->LoadUser(user));
  EXPECT_EQ(user.pwd, firstHash);
  EXPECT_EQ(user.name, "Renamed");

  user.usr = "admin";  // taken
  user.pwd.clear();
  EXPECT_EQ(connection->UpdateUser(user), ResultCode::OtherError);
  // The login name is made valid again, so that only the unknown manager can cause the next
  // refusal.
  user.usr = "user1";
  user.manager = 4242;
  EXPECT_EQ(connection->UpdateUser(user), ResultCode::NoSuchItem);
  // Neither refused update may have left part of its change in the row.
  ASSERT_TRUE(connection->LoadUser(user));
  EXPECT_EQ(user.usr, "user1");
  EXPECT_EQ(user.manager, 1);
}

TEST_F(UsersTest, OldLetterFormPasswordIsAcceptedOnceAndRehashed) {
  // Written by SQL, since UpdateUser would turn the text into a hash and the old form would never
  // reach the table.
  Statement set(*connection, "UPDATE users SET pwd=?1 WHERE id=2");
  set.BindText(1, SaltAndEncrypt("lodvyk")).Execute();
  User user = user1;
  ASSERT_TRUE(connection->LoadUser(user));
  ASSERT_FALSE(IsPasswordHash(user.pwd));
  EXPECT_FALSE(connection->VerifyUserPassword(user, "wrong"));
  // A failed attempt must not trigger the rehash; only a correct password may replace the old
  // form.
  EXPECT_FALSE(IsPasswordHash(user.pwd));
  EXPECT_TRUE(connection->VerifyUserPassword(user, "lodvyk"));
  // A fresh record from the table, to show that the new hash was stored and not merely put into
  // the caller's copy.
  User reloaded = user1;
  ASSERT_TRUE(connection->LoadUser(reloaded));
  EXPECT_TRUE(IsPasswordHash(reloaded.pwd));
  EXPECT_TRUE(connection->VerifyUserPassword(reloaded, "lodvyk"));
  // An empty stored password never logs in.
  reloaded.pwd.clear();
  // The empty password would match an empty stored one in a plain comparison, so this has to be
  // refused explicitly.
  EXPECT_FALSE(connection->VerifyUserPassword(reloaded, ""));
}

TEST_F(UsersTest, SetUserGroupsReplacesTheMemberships) {
  const std::int64_t g1 = AddGroup("G1");
  const std::int64_t g2 = AddGroup("G2");
  const std::int64_t g3 = AddGroup("G3");
  User user = user1;
  AddMember(GroupAccessor(g1), 2);
  AddMember(GroupAccessor(g2), 2);
  // From G1 and G2 to G2 and G3: one membership goes, one stays, one is added. The call takes
  // group ids, while the loaded record lists group accessors.
  ASSERT_EQ(connection->SetUserGroups(user, {g2, g3}), 0);
  ASSERT_TRUE(connection->LoadUser(user));
  std::vector<std::int64_t> groups = user.groupAccessors;
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::int64_t>{GroupAccessor(g2), GroupAccessor(g3)}));
  // The valid g1 in the same list is not added either; the two earlier memberships stay as they
  // were.
  EXPECT_EQ(connection->SetUserGroups(user, {g1, 777}), ResultCode::NoSuchItem);
  ASSERT_TRUE(connection->LoadUser(user));
  EXPECT_EQ(user.groupAccessors.size(), 2u);
  // An empty list is a valid request and removes all memberships.
  ASSERT_EQ(connection->SetUserGroups(user, {}), 0);
  ASSERT_TRUE(connection->LoadUser(user));
  EXPECT_TRUE(user.groupAccessors.empty());
}

// Each list begins with a, who could be deleted alone. A refusal of the second entry must
// therefore keep the first one too.
TEST_F(UsersTest, DeleteRefusalsDeleteNobody) {
  const std::int64_t a = AddUser("a");
  const std::int64_t booked = AddUser("booked");
  Exec("INSERT INTO spendings(project,date,amount,user,spendingtype) VALUES(1,40000,1," + std::to_string(booked) +
       ",1)");
  struct Case {
    std::vector<std::int64_t> ids;
    int code;
  };
  // A fixed system grant belongs to the system and keeps its holder.
  const std::int64_t holder = AddUser("holder");
  // notdel=1 marks the grant as fixed, which makes its holder Protected like user 1.
  Exec("INSERT INTO sysaccess(part,rights,accessor,notdel) VALUES(3,1," + std::to_string(UserAccessor(holder)) + ",1)");
  const Case cases[] = {
      {{a, 1}, ResultCode::Protected},  {{a, holder}, ResultCode::Protected}, {{a, booked}, ResultCode::HasEntries},
      {{a, a}, ResultCode::NoSuchItem}, {{a, 9999}, ResultCode::NoSuchItem},
  };
  const std::int64_t users = Count("SELECT COUNT(*) FROM users");
  for (const Case& c : cases) EXPECT_EQ(connection->DeleteUsers(c.ids), c.code);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users"), users);
}

// boss is given every kind of reference first: managed projects, categories, groups and users, a
// membership, a system grant and a project grant. Managed things pass to user 1, while the access
// rows vanish together with the accessor.
TEST_F(UsersTest, DeleteHandsWhatTheUserManagedToTheSuperAdministrator) {
  const std::int64_t boss = AddUser("boss");
  const std::string bossId = std::to_string(boss);
  const std::int64_t bossAccessor = UserAccessor(boss);
  const std::int64_t worker = AddUser("worker", boss);
  const std::int64_t group = AddGroup("G", boss);
  AddProject("P", 1, boss);
  Exec("INSERT INTO categories(field,supercat,name,manager) VALUES(1,0,'c'," + bossId + ")");
  AddMember(GroupAccessor(group), bossAccessor);
  Grant(2, 0x1, bossAccessor);
  GrantProject(1, bossAccessor, 0x1, 1);

  ASSERT_EQ(connection->DeleteUsers({boss}), 0);
  for (const char* table : {"projects", "categories", "groups", "users"})
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE manager=" + bossId), 0) << table;
  // The zero counts above would also hold if the rows had been deleted. These two lines show that
  // they still exist, with manager 1.
  EXPECT_EQ(Count("SELECT manager FROM users WHERE id=" + std::to_string(worker)), 1);
  EXPECT_EQ(Count("SELECT manager FROM groups WHERE id=" + std::to_string(group)), 1);
  const std::string acc = std::to_string(bossAccessor);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess WHERE accessor=" + acc), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectaccess WHERE accessor=" + acc), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM groupmembers WHERE memberacc=" + acc), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM accessors WHERE id=" + acc), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE id=" + bossId), 0);
  // A freed id is not handed to the next user.
  ASSERT_EQ(connection->DeleteUsers({worker}), 0);
  // worker was the last user added and had the highest id, so a scheme of largest id plus one
  // would hand it out again.
  EXPECT_GT(AddUser("next"), worker);
  EXPECT_EQ(connection->GetUndeletableUserId(), 1);
}
