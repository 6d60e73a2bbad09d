// Creating, changing, moving and deleting projects.
#include "projects_fixture.h"

namespace {

// root > A > {A1 > A11, A2}, root > B > B1, with entries on four of them.
class ProjectTreeTest : public ProjectsTest {
 protected:
  // Totals (time, expenses) after the set-up: root 18, 11; A 11, 10; A1 5, 10; A11 3, 10; A2 5, 0;
  // B and B1 7, 1. The expected figures of the moves below are worked out from these.
  void SetUp() override {
    ProjectsTest::SetUp();
    root = Root();
    ids["root"] = root;
    ids["A"] = AddProject("A", root);
    ids["A1"] = AddProject("A1", ids["A"]);
    ids["A11"] = AddProject("A11", ids["A1"]);
    ids["A2"] = AddProject("A2", ids["A"]);
    ids["B"] = AddProject("B", root);
    ids["B1"] = AddProject("B1", ids["B"]);
    AddEntry(ids["A11"], 3, 1);
    AddEntry(ids["A11"], 10, 2);
    AddEntry(ids["A1"], 2, 1);
    AddEntry(ids["A2"], 5, 1);
    AddEntry(ids["B1"], 7, 1);
    AddEntry(ids["B1"], 1, 2);
    AddEntry(ids["A"], 1, 1);
    AddEntry(ids["B"], 100, 3);  // neither time nor cost: counts nowhere
    // AddEntry writes straight into spendings and leaves the project rows alone, so the stored
    // totals are right only after this recount.
    ASSERT_EQ(connection->RecalculateProjectTotals(), 0);
  }

  std::int64_t root = 0;
  // Project name to id. Lookups use operator[], so a misspelt name in a test gives id 0 instead of
  // an error.
  std::map<std::string, std::int64_t> ids;
};

TEST_F(ProjectTreeTest, MovesCarryTheirTotalsAlong) {
  struct Expected {
    const char* project;
    double time;
    double expenses;
  };
  // Each row lists the totals worth checking after one move. A11 to B1 takes 3 and 10 from A1 and
  // A (A falls from 11 to 8) and adds them to B1 and B (7 to 10, 1 to 11). The root stays at 18
  // and 11 in every row, because a move only shifts figures beneath it.
  const struct {
    const char* project;
    const char* newParent;
    std::vector<Expected> totals;
  } cases[] = {
      {"A11", "B1", {{"root", 18, 11}, {"A", 8, 0}, {"A1", 2, 0}, {"A11", 3, 10}, {"B", 10, 11}, {"B1", 10, 11}}},
      {"A1", "A2", {{"root", 18, 11}, {"A", 11, 10}, {"A1", 5, 10}, {"A2", 10, 10}, {"B", 7, 1}}},
      {"A1", "B", {{"root", 18, 11}, {"A", 6, 0}, {"A2", 5, 0}, {"B", 12, 11}, {"B1", 7, 1}}},
      {"A2", "root", {{"root", 18, 11}, {"A", 6, 10}, {"A2", 5, 0}}},
      {"B1", "A11", {{"root", 18, 11}, {"A", 18, 11}, {"A1", 12, 11}, {"A11", 10, 11}, {"B", 0, 0}}},
      {"B", "A2", {{"root", 18, 11}, {"A", 18, 11}, {"A2", 12, 1}, {"A1", 5, 10}}},
  };
  // Taken once before all the moves. Each case has to end in this state again, since the next one
  // calculates from it.
  const auto initial = StoredTotals();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.project) + " -> " + c.newParent);
    Project record = Record(ids[c.project]);
    // Kept before the parent is overwritten, because the same record later carries the project
    // back.
    const std::int64_t oldParent = record.super;
    record.super = ids[c.newParent];
    ASSERT_EQ(connection->UpdateProject(record), 0);
    EXPECT_EQ(Super(ids[c.project]), ids[c.newParent]);
    for (const Expected& e : c.totals) {
      EXPECT_DOUBLE_EQ(Time(ids[e.project]), e.time) << e.project;
      EXPECT_DOUBLE_EQ(Expenses(ids[e.project]), e.expenses) << e.project;
    }
    // The running totals agree with a recount from the entries.
    const auto moved = StoredTotals();
    ASSERT_EQ(connection->RecalculateProjectTotals(), 0);
    // The maps compare doubles exactly. That works here because all amounts are small whole
    // numbers, whose sums carry no rounding.
    EXPECT_EQ(StoredTotals(), moved);
    // And back again: every total is where it started.
    record.super = oldParent;
    ASSERT_EQ(connection->UpdateProject(record), 0);
    EXPECT_EQ(StoredTotals(), initial);
  }
}

TEST_F(ProjectTreeTest, MoveIntoOwnSubtreeIsRefusedAndChangesNothing) {
  const auto before = StoredTotals();
  // The project itself, its child and its grandchild: the check has to look through the whole
  // subtree, not just at the direct children.
  for (const char* target : {"A", "A1", "A11"}) {
    Project record = Record(ids["A"]);
    record.super = ids[target];
    EXPECT_EQ(connection->UpdateProject(record), ResultCode::CannotMove) << target;
  }
  // The root cannot be put below anything, -1 (itself) included.
  Project rootRecord = Record(root);
  // For a new project -1 means below the root, so on the root's own record it would make the root
  // its own parent.
  rootRecord.super = -1;
  EXPECT_EQ(connection->UpdateProject(rootRecord), ResultCode::CannotMove);
  rootRecord.super = ids["B"];
  EXPECT_EQ(connection->UpdateProject(rootRecord), ResultCode::CannotMove);
  // No second root: a new parent 0 names no project.
  Project second = Record(ids["B"]);
  // The root is recognised by super = 0, so storing this value on B would give the tree two roots.
  second.super = 0;
  EXPECT_EQ(connection->UpdateProject(second), ResultCode::NoSuchItem);
  EXPECT_EQ(Super(ids["A"]), root);
  EXPECT_EQ(Super(ids["B"]), root);
  EXPECT_EQ(StoredTotals(), before);
}

TEST_F(ProjectTreeTest, DeletionChecksRefuseWithTheirCodes) {
  const std::int64_t manager = AddUser("pm");
  Exec("UPDATE projects SET manager=" + std::to_string(manager) + " WHERE id=" + std::to_string(ids["B"]));
  const std::int64_t empty = AddProject("Empty", ids["B"]);
  const std::int64_t emptyChild = AddProject("EmptyChild", empty);
  // Where several refusals apply, the expected code also fixes the order of the checks. The root
  // has children and still gives Protected. A11 has entries, but its missing right is told first.
  // A1 with A11 gives HasEntries and not HasSubItems, because a child that is listed too does not
  // stand in the way of its parent.
  const struct {
    const char* name;
    std::int64_t actor;
    std::vector<std::int64_t> list;
    int code;
  } cases[] = {
      {"parent without its child", 1, {empty}, ResultCode::HasSubItems},
      {"entries booked", 1, {ids["A11"]}, ResultCode::HasEntries},
      {"entries on a listed child", 1, {ids["A1"], ids["A11"]}, ResultCode::HasEntries},
      {"the root", 1, {root}, ResultCode::Protected},
      {"root among others", 1, {emptyChild, root}, ResultCode::Protected},
      {"unknown id", 1, {emptyChild, 999999}, ResultCode::NoSuchItem},
      {"not managed", manager, {ids["A11"]}, ResultCode::AccessDenied},
      {"first failing id decides", manager, {emptyChild, ids["A2"]}, ResultCode::AccessDenied},
  };
  // Counted after Empty and EmptyChild were added, so it is the number each refused call must
  // leave.
  const std::int64_t projects = Count("SELECT COUNT(*) FROM projects");
  for (const auto& c : cases) {
    ActAs(c.actor);
    EXPECT_EQ(connection->DeleteProjects(c.list), c.code) << c.name;
    // A refused list deletes nothing at all: EmptyChild stays although only the root or the
    // unknown id listed after it causes the refusal.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM projects"), projects) << c.name;
  }
}

TEST_F(ProjectTreeTest, DeletingAWholeSubtreeRemovesItsGrantsAndNotes) {
  const std::int64_t manager = AddUser("pm");
  const std::int64_t p = AddProject("P", ids["B"], manager);
  const std::int64_t child = AddProject("Child", p);
  GrantProject(p, UserAccessor(2), 4, 1);
  GrantProject(child, UserAccessor(2), 4, 0);
  // A grant outside the deleted subtree. It must survive, which shows that the clean-up goes by
  // the deleted projects and not by the accessor, who holds all three grants.
  GrantProject(ids["B"], UserAccessor(2), 4, 0);
  Exec("INSERT INTO projectnotes(project,user,date,content) VALUES(" + std::to_string(child) + ",1,40511,'n')");
  ActAs(manager);
  // The child is listed together with its parent, so P does not count as having sub-items left.
  // Neither project has entries, which would stop the deletion.
  EXPECT_EQ(connection->DeleteProjects({child, p}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE id IN (" + std::to_string(p) + "," + std::to_string(child) + ")"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectaccess WHERE project IN (" + std::to_string(p) + "," +
                  std::to_string(child) + ")"),
            0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectaccess WHERE project=" + std::to_string(ids["B"])), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectnotes"), 0);
  // An empty list is a success that does nothing, not an error.
  EXPECT_EQ(connection->DeleteProjects({}), 0);
}

TEST_F(ProjectsTest, NewProjectGoesBelowTheRootWithZeroTotalsAndNullDueDate) {
  Project project;
  project.name = "New";
  // InsertProject replaces -1 by the root's real id and writes it back into the caller's record,
  // as the check of project.super shows.
  project.super = -1;
  project.timespent = 55;  // what a request may carry; no entry backs it
  project.expenses = 7;
  // Progress is stored as a whole number with the fraction cut off, not rounded: 42.9 becomes 42.
  project.progress = 42.9;
  // A due date of 0 means none and is stored as NULL, whereas the empty description stays an empty
  // string. The query below tells the two apart, since descr='' does not match NULL.
  project.due_date = 0;
  project.descr = "";
  ASSERT_EQ(connection->InsertProject(project), 0);
  EXPECT_EQ(project.super, Root());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE name='New' AND super=" + std::to_string(Root()) +
                  " AND timespent=0 AND expenses=0 AND progress=42 AND due_date IS NULL AND descr=''"),
            1);
  // The 55 sent with the record must not reach the parent's total either.
  EXPECT_DOUBLE_EQ(Time(Root()), 0);
  project.name = "Due";
  project.due_date = 40600.5;
  ASSERT_EQ(connection->InsertProject(project), 0);
  EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT due_date FROM projects WHERE name='Due'"), 40600.5);
  // Bad input is refused, not stored wrapped around.
  project.name = "Huge";
  // Far beyond the range of any integer type, so it cannot be converted to the whole number that
  // progress is stored as.
  project.progress = 1e300;
  EXPECT_EQ(connection->InsertProject(project), ResultCode::OtherError);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE name='Huge'"), 0);
}

TEST_F(ProjectsTest, CreatorGetsGrantOrManagementByItsRightsOnTheParent) {
  const std::int64_t parentManager = AddUser("parentpm");
  const std::int64_t parent = AddProject("Parent", Root(), parentManager);
  // What the creator may do on the parent decides what it gets on the new project. With 0x1 alone
  // nothing is created; 0x41 earns a grant of 0x2 and 0x81 one of 0x10. With 0x101 the creator
  // becomes the manager and needs no grant.
  const struct {
    std::int32_t rightsOnParent;
    int code;
    bool creatorManages;
    std::int32_t creatorGrant;  // -1: none
  } cases[] = {
      {0x1, ResultCode::AccessDenied, false, -1},
      {0x41, 0, false, 0x2},
      {0x81, 0, false, 0x10},
      {0x101, 0, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rightsOnParent);
    // A new user for each case keeps the grants of earlier cases out. The name carries the rights
    // in decimal, so 0x41 gives "creator65".
    const std::int64_t creator = AddUser("creator" + std::to_string(c.rightsOnParent));
    GrantProject(parent, UserAccessor(creator), c.rightsOnParent, 0);
    ActAs(creator);
    Project project;
    project.name = "By" + std::to_string(c.rightsOnParent);
    project.super = parent;
    ASSERT_EQ(connection->InsertProject(project), c.code);
    if (c.code != 0) {
      EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE name='" + project.name + "'"), 0);
      continue;
    }
    const std::int64_t id = Count("SELECT id FROM projects WHERE name='" + project.name + "'");
    // A creator who does not become manager leaves the project to the parent's manager.
    EXPECT_EQ(Count("SELECT manager FROM projects WHERE id=" + std::to_string(id)),
              c.creatorManages ? creator : parentManager);
    const std::string grants = "FROM projectaccess WHERE project=" + std::to_string(id);
    if (c.creatorGrant < 0) {
      EXPECT_EQ(Count("SELECT COUNT(*) " + grants), 0);
    } else {
      EXPECT_EQ(Count("SELECT COUNT(*) " + grants + " AND accessor=" + std::to_string(UserAccessor(creator)) +
                      " AND rights=" + std::to_string(c.creatorGrant) + " AND applysub=0"),
                1);
    }
  }
  // Back to user 1, so that the two refusals below come from the missing parent and not from a
  // missing right.
  ActAs(1);
  Project orphan;
  orphan.name = "Orphan";
  orphan.super = 999999;
  EXPECT_EQ(connection->InsertProject(orphan), ResultCode::NoSuchItem);
  orphan.super = 0;
  EXPECT_EQ(connection->InsertProject(orphan), ResultCode::NoSuchItem);
}

TEST_F(ProjectsTest, UpdateAsksForTheRightOfWhatChanges) {
  const std::int64_t editor = AddUser("editor");
  const std::int64_t p = AddProject("P", Root());
  Exec("UPDATE projects SET descr='stored', status=2, priority=3 WHERE id=" + std::to_string(p));
  const std::int64_t other = AddProject("Other", Root());
  // Each row grants one right, sends the stored values with one change at the given detail level,
  // and expects the code. With 0x8 status and progress may change, but name, description and
  // priority may not; 0x10 allows the rename but not the move.
  const struct {
    const char* name;
    std::int32_t granted;
    int level;
    std::function<void(Project&)> change;
    int code;
  } cases[] = {
      {"status alone with 0x8", 0x8, 2, [](Project& r) { r.status = 5; }, 0},
      {"progress alone with 0x8", 0x8, 2, [](Project& r) { r.progress = 50; }, 0},
      {"rename with 0x8", 0x8, 1, [](Project& r) { r.name = "Renamed"; }, ResultCode::AccessDenied},
      {"rename with 0x10", 0x10, 1, [](Project& r) { r.name = "Renamed"; }, 0},
      {"description with 0x8", 0x8, 2, [](Project& r) { r.descr = "new"; }, ResultCode::AccessDenied},
      {"priority with 0x8", 0x8, 2, [](Project& r) { r.priority = 9; }, ResultCode::AccessDenied},
      {"level 1 ignores the unsent fields", 0x8, 1, [](Project& r) { r.descr = "unsent"; r.priority = 0; }, 0},
      {"move with 0x10", 0x10, 1, [&](Project& r) { r.super = other; }, ResultCode::AccessDenied},
      {"read only", 0x4, 1, [](Project&) {}, ResultCode::AccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the rights of earlier cases would pile up, and a case expecting a refusal could
    // pass the check.
    Exec("DELETE FROM projectaccess WHERE accessor=" + std::to_string(UserAccessor(editor)));
    GrantProject(p, UserAccessor(editor), c.granted, 0);
    // The allowed cases write to the row, so it is put back before each case. Otherwise a value
    // left behind would count as a second change.
    Exec("UPDATE projects SET name='P', status=2, progress=0, priority=3, descr='stored' WHERE id=" +
         std::to_string(p));
    ActAs(editor);
    Project record = Record(p);
    record.detailLevel = c.level;
    // Record reads only name and parent. The other fields are set to what the row holds, so that
    // the case's own change is the only difference UpdateProject finds.
    record.descr = "stored";
    record.status = 2;
    record.priority = 3;
    c.change(record);
    EXPECT_EQ(connection->UpdateProject(record), c.code);
  }
  // Level 1 writes name and parent only.
  ActAs(1);
  Project record = Record(p);
  record.name = "Level1";
  record.descr = "unsent";
  record.status = 7;
  ASSERT_EQ(connection->UpdateProject(record), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE name='Level1' AND descr='stored' AND status=2 AND id=" +
                  std::to_string(p)),
            1);
  // The same record at level 2 now stores the description and status that level 1 passed over.
  record.detailLevel = 2;
  ASSERT_EQ(connection->UpdateProject(record), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE descr='unsent' AND status=7 AND due_date IS NULL AND id=" +
                  std::to_string(p)),
            1);
}

TEST_F(ProjectsTest, MoveNeedsManagementHereAndManagerRightsOnTheNewParent) {
  const std::int64_t pm = AddUser("pm");
  const std::int64_t from = AddProject("From", Root(), pm);
  const std::int64_t p = AddProject("P", from);
  const std::int64_t to = AddProject("To", Root());
  ActAs(pm);
  Project record = Record(p);
  record.super = to;
  // Managing From covers taking P away from there; what is missing is a right on To. The same
  // record goes through once that right is granted.
  EXPECT_EQ(connection->UpdateProject(record), ResultCode::AccessDenied);
  GrantProject(to, UserAccessor(pm), 0x101, 0);
  EXPECT_EQ(connection->UpdateProject(record), 0);
  EXPECT_EQ(Super(p), to);
}

TEST_F(ProjectsTest, ManagerAndPermOverrideNeedManagement) {
  const std::int64_t pm = AddUser("pm");
  const std::int64_t editor = AddUser("editor");
  const std::int64_t p = AddProject("P", Root(), pm);
  // This right is enough to rename a project, but not to change its manager or its permission
  // override.
  GrantProject(p, UserAccessor(editor), 0x10, 0);
  Project record;
  record.id = p;
  record.manager = editor;
  record.permoverride = true;
  ActAs(editor);
  EXPECT_EQ(connection->SetProjectManager(record), ResultCode::AccessDenied);
  EXPECT_EQ(connection->SetProjectPermOverride(record), ResultCode::AccessDenied);
  ActAs(pm);
  EXPECT_EQ(connection->SetProjectPermOverride(record), 0);
  EXPECT_EQ(Count("SELECT permoverride FROM projects WHERE id=" + std::to_string(p)), 1);
  record.manager = 999999;  // no such user
  EXPECT_EQ(connection->SetProjectManager(record), ResultCode::NoSuchItem);
  record.manager = editor;
  // Comes last, because pm stops being the manager with this call and could not count on the
  // earlier ones any more.
  EXPECT_EQ(connection->SetProjectManager(record), 0);
  EXPECT_EQ(Count("SELECT manager FROM projects WHERE id=" + std::to_string(p)), editor);
}

TEST_F(ProjectsTest, DetailsHideTheFiguresWithoutTheRight) {
  const std::int64_t viewer = AddUser("viewer");
  const std::int64_t p = AddProject("P", Root());
  Exec("UPDATE projects SET work=8, timespent=3, expenses=4, code='C1', due_date=40700 WHERE id=" +
       std::to_string(p));
  // The two grants differ only in 0x200, so that bit alone decides whether work and time are
  // shown. Code, manager name and due date appear with both.
  for (const std::int32_t granted : {0x1, 0x201}) {
    SCOPED_TRACE(granted);
    Exec("DELETE FROM projectaccess WHERE accessor=" + std::to_string(UserAccessor(viewer)));
    GrantProject(p, UserAccessor(viewer), granted, 0);
    ActAs(viewer);
    // Loaded again after the grant and the user have changed, so that the details are asked for
    // under this pass's rights.
    connection->LoadProjects(false);
    Project details;
    details.id = p;
    connection->LoadProjectDetails(details);
    EXPECT_EQ(details.code, "C1");
    EXPECT_EQ(details.managerName, "Administrator");
    EXPECT_DOUBLE_EQ(details.due_date, 40700);
    // A withheld figure is given as -1, which keeps it apart from a real 0.
    EXPECT_DOUBLE_EQ(details.work, granted == 0x1 ? -1 : 8);
    EXPECT_DOUBLE_EQ(details.timespent, granted == 0x1 ? -1 : 3);
  }
  Exec("DELETE FROM projectaccess WHERE accessor=" + std::to_string(UserAccessor(viewer)));
  ActAs(viewer);
  connection->LoadProjects(false);
  Project hidden;
  hidden.id = p;
  // Without any grant the call fails instead of blanking fields. The lambda returns nothing, so
  // RunTry has to turn that failure into the result code.
  EXPECT_EQ(connection->RunTry([&] { connection->LoadProjectDetails(hidden); }), ResultCode::AccessDenied);
}

}  // namespace
