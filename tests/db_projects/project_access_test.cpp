// Project access grants: who may hand out which bits, and the access lists.
#include "projects_fixture.h"

namespace {

// Tests who may change the rows of projectaccess and which of them the access lists show. The user
// pm manages the project P and has no other grant on it from SetUp. ProjectGrant builds a record
// for the checked calls, while GrantProject prepares rows that the tests then edit, delete or
// list.
class ProjectAccessTest : public ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    // The user has to exist before the project, which takes the id as its manager.
    pm = AddUser("pm");
    project = AddProject("P", Root(), pm);
  }
  // Sets the fields for a grant on P but no id, so an edit has to add the id of the stored row.
  // Kind 1 marks a project grant; system grants have kind 0.
  AccessDef ProjectGrant(std::int64_t accessor, std::int32_t rights, std::int32_t applysub = 0) {
    AccessDef grant;
    grant.accessor = accessor;
    grant.rights = rights;
    grant.applysub = applysub;
    grant.target = project;
    grant.kind = 1;
    return grant;
  }
  std::int64_t GrantCount() { return Count("SELECT COUNT(*) FROM projectaccess WHERE project=" + std::to_string(project)); }

  std::int64_t pm = 0;
  std::int64_t project = 0;
};

// The manager of a project hands out the sensitive bits only with the
// matching part-4 right, on insert and on edit alike.
TEST_F(ProjectAccessTest, SensitiveBitsNeedTheirPartFourRight) {
  const std::int64_t member = UserAccessor(2);
  const std::int32_t part4Rights[] = {0, 0x1000, 0x2000, 0x4000};
  // Combined bits ask for one right here: 0x801 needs 0x4000 because of its 0x800, as 0x1 needs
  // nothing, and 0x600, made of 0x200 and 0x400, needs 0x2000.
  const struct {
    std::int32_t grantRights;
    std::int32_t needs;  // the part-4 right
  } bits[] = {{0x20, 0}, {0x1, 0}, {0x200, 0x1000}, {0x400, 0x2000}, {0x800, 0x4000}, {0x801, 0x4000}, {0x600, 0x2000}};
  for (const std::int32_t part4 : part4Rights) {
    // Removes the right of the previous pass, so that pm holds just the one under test, or none in
    // the first pass.
    Exec("DELETE FROM sysaccess WHERE part=4");
    if (part4 != 0) Grant(4, part4, UserAccessor(pm));
    for (const auto& bit : bits) {
      SCOPED_TRACE("part4 " + std::to_string(part4) + " grant " + std::to_string(bit.grantRights));
      const bool allowed = HasRights(part4, bit.needs);
      const int expected = allowed ? 0 : ResultCode::AccessDenied;
      ActAs(pm);
      // Taken in each pass because the grants pile up. The same member may hold several grants on
      // one project, so an accepted insert adds a row and does not replace an earlier one.
      const std::int64_t before = GrantCount();
      EXPECT_EQ(connection->InsertProjectAccess(ProjectGrant(member, bit.grantRights)), expected);
      EXPECT_EQ(GrantCount(), before + (allowed ? 1 : 0));
      // Editing a harmless grant into the same bits asks the same.
      GrantProject(project, member, 0x1, 0);
      // Must be read right after GrantProject, before another insert on this connection changes
      // the value.
      const std::int64_t id = connection->LastInsertRowId();
      ActAs(pm);
      AccessDef edit = ProjectGrant(member, bit.grantRights, 1);
      edit.id = id;
      EXPECT_EQ(connection->UpdateProjectAccess(edit), expected);
      // After a refusal the row must still have 0x1. For the harmless 0x1 case both outcomes look
      // the same, so there the return code decides.
      EXPECT_EQ(Count("SELECT rights FROM projectaccess WHERE id=" + std::to_string(id)),
                allowed ? bit.grantRights : 0x1);
    }
  }
}

TEST_F(ProjectAccessTest, OnlyManagersGrantAndTheirGrantsAreValidated) {
  const std::int64_t outsider = AddUser("outsider");
  GrantProject(project, UserAccessor(outsider), 0x10, 1);  // edits everything, manages nothing
  ActAs(outsider);
  EXPECT_EQ(connection->InsertProjectAccess(ProjectGrant(UserAccessor(2), 0x1)), ResultCode::AccessDenied);
  ActAs(pm);
  AccessDef unknown = ProjectGrant(UserAccessor(2), 0x1);
  // A missing project is reported as NoSuchItem and not as a lack of rights.
  unknown.target = 999999;
  EXPECT_EQ(connection->InsertProjectAccess(unknown), ResultCode::NoSuchItem);
  // Part-4 bits and unknown reaches are not project grants.
  const std::int64_t before = GrantCount();
  EXPECT_EQ(connection->InsertProjectAccess(ProjectGrant(UserAccessor(2), 0x1000)), ResultCode::OtherError);
  // One bit outside the project rights spoils the whole value, even next to a valid 0x1.
  EXPECT_EQ(connection->InsertProjectAccess(ProjectGrant(UserAccessor(2), 0x10001)), ResultCode::OtherError);
  // The reaches in use are 0, 1 and 2, so 3 and -1 test both edges.
  EXPECT_EQ(connection->InsertProjectAccess(ProjectGrant(UserAccessor(2), 0x1, 3)), ResultCode::OtherError);
  EXPECT_EQ(connection->InsertProjectAccess(ProjectGrant(UserAccessor(2), 0x1, -1)), ResultCode::OtherError);
  EXPECT_EQ(GrantCount(), before);
  // The edit needs an existing row with valid values, so that the reach 7 is the one thing wrong
  // with it.
  GrantProject(project, UserAccessor(2), 0x1, 0);
  AccessDef edit = ProjectGrant(UserAccessor(2), 0x1, 7);
  edit.id = connection->LastInsertRowId();
  ActAs(pm);
  EXPECT_EQ(connection->UpdateProjectAccess(edit), ResultCode::OtherError);
  edit.id = 999999;
  // The reach is made valid again, leaving the missing id as the sole reason for the refusal.
  edit.applysub = 1;
  EXPECT_EQ(connection->UpdateProjectAccess(edit), ResultCode::NoSuchItem);
}

TEST_F(ProjectAccessTest, DeleteChecksEveryGrantBeforeDeletingAny) {
  // No manager is given, so pm has no say over this project.
  const std::int64_t foreign = AddProject("Foreign", Root());
  GrantProject(project, UserAccessor(2), 0x1, 0);
  const std::int64_t own = connection->LastInsertRowId();
  GrantProject(foreign, UserAccessor(2), 0x1, 0);
  const std::int64_t other = connection->LastInsertRowId();
  ActAs(pm);
  // The permitted id comes first on purpose. Code that checked and deleted one id at a time would
  // have removed it before reaching the refused one, and the count of 2 below would fail.
  EXPECT_EQ(connection->DeleteProjectAccess({own, other}), ResultCode::AccessDenied);
  EXPECT_EQ(connection->DeleteProjectAccess({own, 999999}), ResultCode::NoSuchItem);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectaccess WHERE id IN (" + std::to_string(own) + "," +
                  std::to_string(other) + ")"),
            2);
  EXPECT_EQ(connection->DeleteProjectAccess({own}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectaccess WHERE id=" + std::to_string(own)), 0);
  EXPECT_EQ(connection->DeleteProjectAccess({}), 0);
}

TEST_F(ProjectAccessTest, InheritedAccessStopsAtPermOverride) {
  // root > P (pm) > Q (override, manager qm) > R
  const std::int64_t qm = AddUser("qm");
  const std::int64_t stranger = AddUser("stranger");
  const std::int64_t q = AddProject("Q", project, qm, true);
  const std::int64_t r = AddProject("R", q, stranger);
  // The accessors from 101 to 106 are plain numbers that tell the grants apart. The last argument
  // is the reach: with 0 a grant is not inherited, with 1 it goes down until an override, and with
  // 2 it passes the override too.
  GrantProject(project, 101, 0x1, 0);
  GrantProject(project, 102, 0x2, 1);
  GrantProject(project, 103, 0x4, 2);
  GrantProject(q, 104, 0x1, 1);
  GrantProject(q, 105, 0x1, 0);
  GrantProject(r, 106, 0x1, 1);  // R's own: never listed
  ActAs(1);
  // FindProject looks in the loaded projects, so loading has to follow the inserts above.
  connection->LoadProjects(false);
  AccessorListData accessors;
  for (const std::int64_t user : {pm, qm}) {  // the root's manager (admin) is left out of the list
    Accessor entry;
    entry.type = 1;
    entry.userId = user;
    entry.accessor = UserAccessor(user);
    accessors.items.push_back(entry);
  }
  AccessDefList list;
  connection->GetInheritedAccess(list, *connection->FindProject(r), accessors);
  std::vector<std::pair<std::int64_t, std::int64_t>> got;  // (accessor, target)
  // Accessor and target are enough to identify a source. The order is part of the check: the
  // nearest project comes first, its manager ahead of its grants, and the system grant comes last.
  for (const AccessDef& each : list.items) got.push_back({each.accessor, each.target});
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
      {UserAccessor(qm), q}, {104, q},  // the parent: its manager and its applysub 1 grant
      {103, project},                   // above the override only applysub 2
      {1, 1},                           // the part-1 system grant of the template
  };
  EXPECT_EQ(got, expected);
  // Stops the test here if the size is wrong, since the lines below index into the list.
  ASSERT_EQ(list.items.size(), 4u);
  // The entry for a manager comes from the project and not from a row in projectaccess, so it has
  // no id of its own. It is shown with the managing right 0x20.
  EXPECT_EQ(list.items[0].id, -1);
  EXPECT_EQ(list.items[0].rights, 0x20);
  EXPECT_EQ(list.items[3].kind, 0);

  // Without the override the managers above come in too; one missing from the list has accessor -1.
  Exec("UPDATE projects SET permoverride=0 WHERE id=" + std::to_string(q));
  // The override was changed by plain SQL, so the projects in memory still have the old flag until
  // they are loaded again.
  connection->LoadProjects(false);
  AccessDefList open;
  connection->GetInheritedAccess(open, *connection->FindProject(r), accessors);
  got.clear();
  for (const AccessDef& each : open.items) got.push_back({each.accessor, each.target});
  // Grant 102 with reach 1 now passes through Q. Grant 101 stays out, because its reach 0 ends at
  // P whether there is an override or not.
  const std::vector<std::pair<std::int64_t, std::int64_t>> openExpected = {
      {UserAccessor(qm), q}, {104, q}, {UserAccessor(pm), project}, {102, project}, {103, project},
      {-1, Root()},          {2, Root()}, {1, 1},
  };
  EXPECT_EQ(got, openExpected);
}

TEST_F(ProjectAccessTest, ManagedProjectsListLeavesOutDisabledOnes) {
  // The last two arguments switch off the override and the project itself, so pm manages it but it
  // is disabled.
  const std::int64_t disabled = AddProject("Disabled", Root(), pm, false, false);
  AddProject("NotMine", Root());
  GrantProject(project, 201, 0x1, 0);
  GrantProject(disabled, 202, 0x1, 0);
  ActAs(pm);
  connection->LoadProjects(false);
  AccessDefList list;
  connection->ListAccessOfManagedProjects(list);
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].accessor, 201);
  // Takes the id of a grant, not of a project, and gives the acting user's rights on the project
  // it belongs to. The mask picks out the managing right, as other bits may be set as well.
  EXPECT_EQ(connection->GetGrantProjectRights(list.items[0].id) & 0x20, 0x20);
}

}  // namespace
