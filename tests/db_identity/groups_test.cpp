// Groups, memberships, the group rights, and the accessor list.
#include "identity_fixture.h"

namespace {

// Checks who may create, change, fill and delete groups, and that nobody can use a membership to
// hand out rights they lack. Tests lay out rows by plain SQL, switch the current user with ActAs,
// call the connection and then compare result codes and stored rows. Two kinds of id run through
// the code: calls that change a group take its group id, while memberships and grants refer to
// accessor ids, which users and groups share. That is how a group can be a member of another
// group.
class GroupsTest : public IdentityTest {
 protected:
  // Takes the group's accessor id, not its group id. Only direct members count, and a nested group
  // counts as one.
  std::int64_t Members(std::int64_t groupAccessor) {
    return Count("SELECT COUNT(*) FROM groupmembers WHERE groupacc=" + std::to_string(groupAccessor));
  }
  // The numbers are accessor ids, so a group's accessor can be passed as well as a user's.
  GroupMemberData MembersOf(std::initializer_list<std::int64_t> accessors) {
    GroupMemberData data;
    data.members = accessors;
    return data;
  }
};

}  // namespace

TEST_F(GroupsTest, CreatorManagesTheNewGroupAndTheListNamesTheManager) {
  const std::int64_t creator = AddUser("creator", 1, "");
  // The grant has to be stored before ActAs, which loads the user and the base data afresh.
  Grant(2, 0x101, UserAccessor(creator));
  ActAs(creator);
  // No manager is set here: InsertGroup makes the current user the manager, as the list shows
  // below.
  Group group;
  group.name = "Team";
  ASSERT_EQ(connection->InsertGroup(group), 0);
  AddGroup("Orphaned", 4242);  // its manager row is missing
  GroupListData list;
  connection->ListGroups(list);
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0]->name, "Team");
  EXPECT_EQ(list.items[0]->manager, creator);
  EXPECT_EQ(list.items[0]->managerName, "creator");  // empty display name: the login name

  ActAs(2);
  // The two refusals differ in form: InsertGroup returns the code, ListGroups throws.
  EXPECT_EQ(connection->InsertGroup(group), ResultCode::AccessDenied);
  GroupListData denied;
  EXPECT_THROW(connection->ListGroups(denied), EQuillbook);
}

TEST_F(GroupsTest, MembersAreAddedOnceAndMustExist) {
  const std::int64_t group = AddGroup("G");
  const std::int64_t acc = GroupAccessor(group);
  // A member named twice, or one who already belongs to the group, is no error and adds no second
  // row.
  ASSERT_EQ(connection->InsertGroupMembers(group, MembersOf({2, 2})), 0);
  ASSERT_EQ(connection->InsertGroupMembers(group, MembersOf({2})), 0);
  EXPECT_EQ(Members(acc), 1);
  // One unknown accessor refuses the whole call: accessor 1 exists, yet it is not added either.
  EXPECT_EQ(connection->InsertGroupMembers(group, MembersOf({1, 9999})), ResultCode::NoSuchItem);
  EXPECT_EQ(Members(acc), 1);
  EXPECT_EQ(connection->InsertGroupMembers(4242, MembersOf({1})), ResultCode::NoSuchItem);

  Group g;
  g.accessor = acc;
  GroupMemberData data;
  // An entry left from before, which the listing must replace rather than append to.
  data.members = {77};
  connection->ListGroupMembers(g, data);
  EXPECT_EQ(data.members, (std::vector<std::int64_t>{2}));
  GroupMembershipList all;
  connection->ListGroupMemberships(all);
  ASSERT_EQ(all.items.size(), 1u);
  EXPECT_EQ(all.items[0].groupacc, acc);
  EXPECT_EQ(all.items[0].memberacc, 2);
}

TEST_F(GroupsTest, GroupRightsTable) {
  const std::int64_t manager = AddUser("manager");
  const std::int64_t reader = AddUser("reader");  // manager of nothing, part-2 0x1
  const std::int64_t adder = AddUser("adder");    // part-2 0x10
  Grant(2, 0x1, UserAccessor(reader));
  Grant(2, 0x10, UserAccessor(adder));
  const std::int64_t bareManager = AddUser("bare");  // manages a group, holds nothing
  const std::int64_t readingManager = AddUser("readingManager");
  Grant(2, 0x1, UserAccessor(readingManager));
  (void)manager;

  // The last five fields are the expected result codes of the five calls, in the order the loop
  // makes them. Where managesGroup is false, user 1 manages the group.
  struct Case {
    std::int64_t actor;
    bool managesGroup;
    int add, remove, rename, setManager, remove_group;
  };
  const Case cases[] = {
      {readingManager, true, 0, 0, 0, 0, 0}, {bareManager, true, 8, 8, 8, 8, 8},  // the manager's right counts only
                                                                                  // with part-2 0x1
      {adder, false, 0, 8, 8, 8, 8},         {reader, false, 8, 8, 8, 8, 8},     {1, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::int64_t group = AddGroup("G" + std::to_string(c.actor), c.managesGroup ? c.actor : 1);
    const std::int64_t acc = GroupAccessor(group);
    // Gives DeleteGroupMembers a row to remove, whatever the add before it returned.
    AddMember(acc, 1);
    ActAs(c.actor);
    SCOPED_TRACE("actor " + std::to_string(c.actor));
    EXPECT_EQ(connection->InsertGroupMembers(group, MembersOf({2})), c.add);
    EXPECT_EQ(connection->DeleteGroupMembers(group, MembersOf({1})), c.remove);
    Group renamed;
    renamed.id = group;
    renamed.name = "renamed";
    EXPECT_EQ(connection->SetGroupName(renamed), c.rename);
    Group handed;
    handed.id = group;
    // Hands the group to the manager it already has. With a new manager, readingManager would lose
    // the right it needs for the DeleteGroup that follows.
    handed.manager = c.managesGroup ? c.actor : 1;
    EXPECT_EQ(connection->SetGroupManager(handed), c.setManager);
    EXPECT_EQ(connection->DeleteGroup(group), c.remove_group);
    connection->currentUser = &admin;
  }
  // An unknown group is 301 for a reader, 8 for someone who may not read groups.
  ActAs(reader);
  Group missing;
  missing.id = 4242;
  missing.name = "x";
  EXPECT_EQ(connection->SetGroupName(missing), ResultCode::NoSuchItem);
  ActAs(2);
  EXPECT_EQ(connection->SetGroupName(missing), ResultCode::AccessDenied);
}

// The manager is a user id, not an accessor id. An unknown one gives the same code as an unknown
// group and leaves the stored manager as it was.
TEST_F(GroupsTest, NewManagerMustExist) {
  const std::int64_t group = AddGroup("G");
  Group handed;
  handed.id = group;
  handed.manager = 4242;
  EXPECT_EQ(connection->SetGroupManager(handed), ResultCode::NoSuchItem);
  EXPECT_EQ(Count("SELECT manager FROM groups WHERE id=" + std::to_string(group)), 1);
  handed.manager = 2;
  EXPECT_EQ(connection->SetGroupManager(handed), 0);
}

// The rights a group brings, its own and those of the groups it belongs to, are compared part by
// part with the rights of the user who adds the member. The check covers all three ways in:
// InsertGroupMembers, SetUserGroups and InsertUser.
TEST_F(GroupsTest, NobodyJoinsAGroupAboveTheirOwnRights) {
  const std::int64_t editor = AddUser("editor");
  Grant(2, 0x10, UserAccessor(editor));
  const std::int64_t admins = AddGroup("Admins");
  Grant(1, 0x20, GroupAccessor(admins));
  // Holds no grant itself, and the editor manages it, but its members would gain the 0x20 of
  // Admins through it.
  const std::int64_t nested = AddGroup("Nested", editor);  // a member of Admins
  AddMember(GroupAccessor(admins), GroupAccessor(nested));
  const std::int64_t fields = AddGroup("FieldEditors");
  // The editor holds 0x10 too, but on part 2. The same bits on part 3 are a right the editor
  // lacks.
  Grant(3, 0x10, GroupAccessor(fields));
  const std::int64_t staff = AddGroup("Staff");
  Grant(2, 0x1, GroupAccessor(staff));
  const std::int64_t self = UserAccessor(editor);
  User me;
  me.id = editor;

  ActAs(editor);
  EXPECT_EQ(connection->InsertGroupMembers(admins, MembersOf({self})), ResultCode::AccessDenied);
  EXPECT_EQ(connection->InsertGroupMembers(nested, MembersOf({self})), ResultCode::AccessDenied);
  // Adding somebody else is refused as well, so the editor cannot pass on a right through another
  // user.
  EXPECT_EQ(connection->InsertGroupMembers(fields, MembersOf({2})), ResultCode::AccessDenied);
  // The 0x1 of Staff does not count as above the editor's 0x10 on the same part.
  EXPECT_EQ(connection->InsertGroupMembers(staff, MembersOf({self, 2})), 0);
  ASSERT_TRUE(connection->LoadUser(me));
  EXPECT_EQ(connection->SetUserGroups(me, {admins}), ResultCode::AccessDenied);
  // Loaded again to see what is stored: the refused call has kept the membership in Staff and
  // added nothing.
  ASSERT_TRUE(connection->LoadUser(me));
  EXPECT_EQ(me.groupAccessors, (std::vector<std::int64_t>{GroupAccessor(staff)}));
  User newcomer;
  newcomer.usr = "newcomer";
  newcomer.manager = editor;
  // Lets the editor insert users, so that the refusal below comes from the group. ActAs has to run
  // again to pick up the new grant.
  Grant(2, 0x100, self);
  ActAs(editor);
  EXPECT_EQ(connection->InsertUser(newcomer, {admins}), ResultCode::AccessDenied);
  // The groups are part of the insert: when one is refused, no user row stays behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE usr='newcomer'"), 0);

  // An administrator may, and a membership that already exists stays when a
  // lesser administrator edits that user's other groups.
  connection->currentUser = &admin;
  User u1 = user1;
  // SetUserGroups takes the complete list of group ids, and a group left out is left by the user.
  // This call therefore also ends the membership in Staff added above.
  ASSERT_EQ(connection->SetUserGroups(u1, {admins}), 0);
  ActAs(editor);
  EXPECT_EQ(connection->SetUserGroups(u1, {admins, staff}), 0);
  EXPECT_EQ(connection->SetUserGroups(u1, {staff}), 0);  // leaving is no escalation
  EXPECT_EQ(Members(GroupAccessor(admins)), 1);          // the nested group only
}

// The same rule for rights on projects: a group's project grants, direct or through an outer
// group, must not exceed what the user who adds the member holds.
TEST_F(GroupsTest, NobodyJoinsAGroupWithProjectRightsAboveTheirOwn) {
  const std::int64_t editor = AddUser("editor");
  Grant(2, 0x10, UserAccessor(editor));
  const std::int64_t root = Count("SELECT id FROM projects WHERE super=0 ORDER BY id LIMIT 1");
  const std::int64_t sub = AddProject("Sub", root);
  const std::int64_t managers = AddGroup("ProjectManagers");
  GrantProject(root, GroupAccessor(managers), 0x20, 2);
  const std::int64_t outer = AddGroup("Outer");  // holds the group below: its members gain 0x200 on Sub
  GrantProject(sub, GroupAccessor(outer), 0x200, 0);
  const std::int64_t inner = AddGroup("Inner");
  AddMember(GroupAccessor(outer), GroupAccessor(inner));
  const std::int64_t readers = AddGroup("Readers");  // nothing the editor lacks
  GrantProject(sub, GroupAccessor(readers), 0x1, 0);
  // Matches the grant of Readers on the same project. This is what makes joining that group
  // allowed.
  GrantProject(sub, UserAccessor(editor), 0x1, 0);
  const std::int64_t self = UserAccessor(editor);

  ActAs(editor);
  EXPECT_EQ(connection->InsertGroupMembers(managers, MembersOf({self})), ResultCode::AccessDenied);
  EXPECT_EQ(connection->InsertGroupMembers(inner, MembersOf({self})), ResultCode::AccessDenied);
  EXPECT_EQ(Members(GroupAccessor(managers)) + Members(GroupAccessor(inner)), 0);
  EXPECT_EQ(connection->InsertGroupMembers(readers, MembersOf({self})), 0);
  User me;
  me.id = editor;
  ASSERT_TRUE(connection->LoadUser(me));
  // Readers alone would pass, but one forbidden group refuses the whole list.
  EXPECT_EQ(connection->SetUserGroups(me, {readers, managers}), ResultCode::AccessDenied);

  connection->currentUser = &admin;
  EXPECT_EQ(connection->InsertGroupMembers(managers, MembersOf({self})), 0);
}

TEST_F(GroupsTest, DeleteGroupRemovesItsGrantsAndMemberships) {
  const std::int64_t outer = AddGroup("Outer");
  const std::int64_t group = AddGroup("G");
  const std::int64_t acc = GroupAccessor(group);
  AddMember(acc, 2);
  AddMember(GroupAccessor(outer), acc);
  Grant(3, 0x10, acc);
  GrantProject(1, acc, 0x1, 1);
  User u1 = user1;
  ASSERT_TRUE(connection->LoadUser(u1));
  // Accessor 2 belongs to G directly and to Outer only through G, and LoadUser returns both.
  EXPECT_EQ(u1.groupAccessors.size(), 2u);

  ASSERT_EQ(connection->DeleteGroup(group), 0);
  const std::string a = std::to_string(acc);
  // The group appears on both sides of the table, as the holder of user1 and as a member of Outer,
  // and both rows must go.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM groupmembers WHERE groupacc=" + a + " OR memberacc=" + a), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess WHERE accessor=" + a), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectaccess WHERE accessor=" + a), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM accessors WHERE id=" + a), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE id=2"), 1);
  ASSERT_TRUE(connection->LoadUser(u1));
  // Outer still exists, but the only path to it led through the deleted group.
  EXPECT_TRUE(u1.groupAccessors.empty());

  // A group holding a fixed grant belongs to the system.
  const std::int64_t fixed = AddGroup("Fixed");
  // The last column, notdel, is what marks the grant as fixed. The fixture's Grant writes 0 there,
  // so this row needs its own statement.
  Exec("INSERT INTO sysaccess(part,rights,accessor,notdel) VALUES(1,1," + std::to_string(GroupAccessor(fixed)) + ",1)");
  EXPECT_EQ(connection->DeleteGroup(fixed), ResultCode::Protected);
}

TEST_F(GroupsTest, AccessorListGroupsFirstThenEveryUser) {
  AddGroup("G1");
  AddGroup("G2");
  const std::int64_t quiet = AddUser("quiet", 1, "");
  Exec("UPDATE users SET enabled=0 WHERE id=" + std::to_string(quiet));
  AccessorListData list;
  connection->ListAccessors(list);
  // Two groups and three users: the template's users 1 and 2, and the new one. A disabled user is
  // listed too.
  ASSERT_EQ(list.items.size(), 5u);
  // The fixture stores type 1 in the accessor row of a group as well, so the 2 here does not come
  // from that column.
  EXPECT_EQ(list.items[0].type, 2);
  EXPECT_EQ(list.items[1].type, 2);
  EXPECT_EQ(list.items[1].name, "G2");
  // Each item fills only the id of its own kind, and the other one is -1.
  EXPECT_EQ(list.items[1].userId, -1);
  EXPECT_EQ(list.items[4].type, 1);
  // An empty display name is replaced by the login name, as in the list of groups.
  EXPECT_EQ(list.items[4].name, "quiet");
  EXPECT_FALSE(list.items[4].enabled);
  EXPECT_EQ(list.items[4].userId, quiet);
  EXPECT_EQ(list.items[4].groupId, -1);

  ActAs(2);
  AccessorListData none;
  // Without the right to read, this call gives an empty list, where ListGroups throws.
  EXPECT_NO_THROW(connection->ListAccessors(none));
  EXPECT_TRUE(none.items.empty());
}
