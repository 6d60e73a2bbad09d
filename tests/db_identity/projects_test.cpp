// The project cache: inherited rights, visibility, order, and damaged trees.
#include "service/db/tree_walks.h"
#include "identity_fixture.h"

namespace {

// root(1) > A > {B (permoverride) > C, D > E}
class ProjectsTest : public IdentityTest {
 public:
  // Everything is managed by other, because managing a project gives rights of its own (0x20, as
  // the manager cases show). u therefore starts with no right at all, and each test hands out what
  // it needs. Parents are added before their children, since AddProject takes the parent's id.
  void SetUp() override {
    IdentityTest::SetUp();
    other = AddUser("other");
    u = AddUser("u");
    a = AddProject("A", 1, other);
    // The last argument sets permoverride, which makes B a barrier to what its ancestors pass
    // down.
    b = AddProject("B", a, other, true);
    c = AddProject("C", b, other);
    d = AddProject("D", a, other);
    e = AddProject("E", d, other);
  }
  // Answers from the project cache, so it reflects the last LoadProjects. A grant made after that
  // load does not show until the next one, and an unknown id throws EQuillbook.
  std::int32_t Rights(std::int64_t project) { return connection->GetProjectRightsById(project); }

  std::int64_t other = 0, u = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
};

}  // namespace

// Each case changes the database inside a transaction, reloads the cache as u, compares the six
// masks and rolls back. All cases thus start from the tree of SetUp, and their order does not
// matter.
TEST_F(ProjectsTest, InheritedRightsAcrossApplysubAndPermoverride) {
  struct Case {
    const char* what;
    std::function<void(ProjectsTest&)> setup;
    // Expected masks in pre-order; root is project 1.
    std::int32_t root, A, B, C, D, E;
  };
  // applysub sets how far a grant goes down: 0 stays on the project, 1 reaches descendants up to
  // the next permoverride project, 2 passes through those too. For 0x1 on A, applysub 1 gives A, D
  // and E the bit and leaves B and C at 0, while applysub 2 gives it to all five.
  const Case cases[] = {
      {"applysub 0 on A", [](ProjectsTest& t) { t.GrantProject(t.a, t.UserAccessor(t.u), 0x1, 0); }, 0, 0x1, 0, 0, 0,
       0},
      {"applysub 1 on A", [](ProjectsTest& t) { t.GrantProject(t.a, t.UserAccessor(t.u), 0x1, 1); }, 0, 0x1, 0, 0, 0x1,
       0x1},
      {"applysub 2 on A", [](ProjectsTest& t) { t.GrantProject(t.a, t.UserAccessor(t.u), 0x1, 2); }, 0, 0x1, 0x1, 0x1,
       0x1, 0x1},
      {"applysub 1 on the permoverride project",
       [](ProjectsTest& t) { t.GrantProject(t.b, t.UserAccessor(t.u), 0x8, 1); }, 0, 0, 0x8, 0x8, 0, 0},
      {"applysub 0 on the permoverride project",
       [](ProjectsTest& t) { t.GrantProject(t.b, t.UserAccessor(t.u), 0x8, 0); }, 0, 0, 0x8, 0, 0, 0},
      {"manager of A",
       [](ProjectsTest& t) {
         // A manager's 0x20 travels like a grant with applysub 1: D and E inherit it, B blocks it
         // for itself and C.
         t.Exec("UPDATE projects SET manager=" + std::to_string(t.u) + " WHERE id=" + std::to_string(t.a));
       },
       0, 0x20, 0, 0, 0x20, 0x20},
      {"manager of B",
       [](ProjectsTest& t) {
         // permoverride stops only what comes from above. What starts at B itself still flows down
         // to C.
         t.Exec("UPDATE projects SET manager=" + std::to_string(t.u) + " WHERE id=" + std::to_string(t.b));
       },
       0, 0, 0x20, 0x20, 0, 0},
      {"group grant on the root, applysub 1",
       [](ProjectsTest& t) {
         // The grant names the group's accessor, not u's, so it counts for u only through the
         // membership added next.
         const std::int64_t g = t.GroupAccessor(t.AddGroup("G"));
         t.AddMember(g, t.UserAccessor(t.u));
         t.GrantProject(1, g, 0x4, 1);
       },
       0x4, 0x4, 0, 0, 0x4, 0x4},
      {"grants add up along the path",
       [](ProjectsTest& t) {
         // Masks are joined bit by bit. E collects 0x1 from the root, 0x200 from D and its own
         // 0x2, which makes 0x203; D gets 0x201, because a grant on a child never climbs.
         t.GrantProject(1, t.UserAccessor(t.u), 0x1, 2);
         t.GrantProject(t.d, t.UserAccessor(t.u), 0x200, 1);
         t.GrantProject(t.e, t.UserAccessor(t.u), 0x2, 0);
       },
       0x1, 0x1, 0x1, 0x1, 0x201, 0x203},
      {"part-1 system grant", [](ProjectsTest& t) { t.Grant(1, 0x1, t.UserAccessor(t.u)); }, 0x1, 0x1, 0x1, 0x1, 0x1,
       0x1},
      {"someone else's grant", [](ProjectsTest& t) { t.GrantProject(t.a, t.UserAccessor(t.other), 0x1, 2); }, 0, 0, 0,
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("BEGIN");
    // The setup has to come before LoadProjects, since the rights below are read from the cache
    // which that call fills.
    c.setup(*this);
    ActAs(u);
    connection->LoadProjects(false);
    EXPECT_EQ(Rights(1), c.root);
    EXPECT_EQ(Rights(a), c.A);
    EXPECT_EQ(Rights(b), c.B);
    // The loop variable c hides the fixture's project id c, hence the this->.
    EXPECT_EQ(Rights(this->c), c.C);
    EXPECT_EQ(Rights(d), c.D);
    EXPECT_EQ(Rights(e), c.E);
    // The one walk down the tree that marks a page's projects agrees with
    // the climb to the root from each of them.
    int walked = 0;
    connection->ForEachProjectRights([&](Project& project, std::int32_t rights) {
      ++walked;
      EXPECT_EQ(rights, connection->GetProjectRights(project)) << project.name;
    });
    // The root and A to E. Without this count, a walk that called back for no project would pass
    // unnoticed.
    EXPECT_EQ(walked, 6);
    Exec("ROLLBACK");
  }
}

// A right deep in the tree must make the way to it reachable without revealing the projects along
// that way as visible.
TEST_F(ProjectsTest, DeepGrantShowsThePathOnly) {
  GrantProject(e, UserAccessor(u), 0x1, 0);
  // A sibling of A on which u holds nothing. It gives the check of the root's children something
  // to filter out.
  AddProject("A2", 1, other);
  ActAs(u);
  connection->LoadProjects(false);
  Project* root = connection->rootProject;
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(connection->FindProject(e)->visible);
  // inTree and visible are separate flags: the ancestors are kept so that E has a place to hang,
  // but u has no right on them.
  for (std::int64_t id : {std::int64_t{1}, a, d}) {
    EXPECT_TRUE(connection->FindProject(id)->inTree) << id;
    EXPECT_FALSE(connection->FindProject(id)->visible) << id;
  }
  for (std::int64_t id : {b, c}) EXPECT_FALSE(connection->FindProject(id)->inTree) << id;
  // sortedChildren holds just the children that are in the tree, so A2 is gone here, and B is gone
  // from A's list below.
  ASSERT_EQ(root->sortedChildren.size(), 1u);
  EXPECT_EQ(root->sortedChildren[0]->id, a);
  ASSERT_EQ(connection->FindProject(a)->sortedChildren.size(), 1u);
  EXPECT_EQ(connection->FindProject(a)->sortedChildren[0]->id, d);
  // The root's name is left out of the path.
  EXPECT_EQ(ProjectPath(*connection->FindProject(e)), "A \\ D \\ E");
  // The bit is held on E alone, which is enough for the any-project question and not for the root
  // one.
  EXPECT_TRUE(connection->HasRightOnAnyProject(0x1));
  EXPECT_FALSE(connection->HasRootProjectRight(0x1));
  EXPECT_THROW(connection->GetProjectRightsById(4242), EQuillbook);
}

TEST_F(ProjectsTest, SiblingsSortBytewiseAndDisabledProjectsDecideNothing) {
  // The last argument creates the project disabled. u manages it and nothing else.
  const std::int64_t p1 = AddProject("a", 1, u, false, false);
  AddProject("ab", 1);
  AddProject("B", 1);
  connection->LoadProjects(false);
  std::vector<std::string> names;
  for (Project* p : connection->rootProject->sortedChildren) names.push_back(p->name);
  // Capitals come before small letters in byte order, and a prefix before the longer name.
  // Ignoring case would give A, a, ab, B. The disabled project a is still listed.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "a", "ab"}));

  ActAs(u);  // manages only the disabled project
  connection->LoadProjects(false);
  // The right on the disabled project itself remains 0x20, but HasRightOnAnyProject passes over
  // disabled projects.
  EXPECT_TRUE(HasRights(Rights(p1), 0x20));
  EXPECT_FALSE(connection->HasRightOnAnyProject(0x20));
  ActAs(other);
  connection->LoadProjects(false);
  EXPECT_TRUE(connection->HasRightOnAnyProject(0x20));
  // The log writes the mask in decimal: 32 is 0x20, the manager's right.
  EXPECT_TRUE(log.Contains("perm on A 32"));
}

// LoadProjects(true) also fills descriptions, figures, manager names and the can flags. The second
// half shows what a short load leaves out.
TEST_F(ProjectsTest, FullLoadFlagsAndFigures) {
  Exec("UPDATE projects SET work=5, timespent=6, expenses=7, descr='text', manager=4242 WHERE id=" + std::to_string(d));
  // D ends with 0x208, its own 0x200 plus 0x8 inherited from A. E inherits only the 0x8, because
  // the grant on D has applysub 0.
  GrantProject(a, UserAccessor(u), 0x8, 1);
  GrantProject(d, UserAccessor(u), 0x200, 0);
  ActAs(u);
  connection->LoadProjects(true);
  const Project* pd = connection->FindProject(d);
  ASSERT_NE(pd, nullptr);  // its manager row is missing, it loads all the same
  EXPECT_EQ(pd->managerName, "");
  EXPECT_TRUE(log.Contains("names the missing manager 4242", LOG_ERROR));
  EXPECT_EQ(pd->descr, "text");
  EXPECT_EQ(pd->work, 5);
  EXPECT_EQ(pd->timespent, 6);
  EXPECT_TRUE(pd->canEdit);
  EXPECT_FALSE(pd->canManage);
  const Project* pe = connection->FindProject(e);
  // E lacks 0x200, and -1 takes the place of figures that u may not see. A real 0 stays
  // distinguishable from a hidden value.
  EXPECT_EQ(pe->work, -1);
  EXPECT_EQ(pe->expenses, -1);
  // managerName is the manager's name, here x, not the login name other.
  EXPECT_EQ(connection->FindProject(a)->managerName, "x");

  connection->LoadProjects(false);
  // After a short load canEdit is false even where u may edit, and work is 0 rather than 5. These
  // fields mean something only after a full load.
  EXPECT_FALSE(connection->FindProject(d)->canEdit);
  EXPECT_EQ(connection->FindProject(d)->work, 0);
  // RequireProjectEdit cannot rely on the canEdit flag, which is false here; it has to judge by
  // the rights. B blocks the 0x8 from A, so the same call throws there.
  EXPECT_NO_THROW(connection->RequireProjectEdit(*connection->FindProject(d)));
  EXPECT_THROW(connection->RequireProjectEdit(*connection->FindProject(b)), EQuillbook);
  EXPECT_THROW(connection->RequireProjectManage(d), EQuillbook);
}

// With no current user there are no grants to add up, so the internal flag alone decides.
TEST_F(ProjectsTest, InternalConnectionSeesAndMayEverything) {
  connection->currentUser = nullptr;
  connection->internal = true;
  connection->LoadProjects(false);
  for (const auto& project : connection->projectCache) {
    EXPECT_TRUE(project->visible);
    EXPECT_EQ(Rights(project->id), 0x4820);
  }
  // 0x4820 does not contain all the bits asked for here, yet the check on an internal connection
  // passes.
  EXPECT_TRUE(connection->HasRootProjectRight(0x7FFF));
}

// Five kinds of damage at once: an unknown parent, a cycle of three, a project that is its own
// parent, a second root, and a grant on an unknown project. The load must repair the tree in the
// cache and log each, not throw.
TEST_F(ProjectsTest, DamagedTreesLoadAndAreLogged) {
  const std::int64_t orphan = AddProject("Orphan", 999);
  const std::int64_t x = AddProject("X", 1);
  const std::int64_t y = AddProject("Y", x);
  const std::int64_t z = AddProject("Z", y);
  // X can be given its parent only after Z exists, so the cycle is closed by a direct update.
  Exec("UPDATE projects SET super=" + std::to_string(z) + " WHERE id=" + std::to_string(x));  // X > Y > Z > X
  const std::int64_t self = AddProject("Self", 1);
  Exec("UPDATE projects SET super=id WHERE id=" + std::to_string(self));
  const std::int64_t secondRoot = AddProject("Second root", 0);
  GrantProject(31337, UserAccessor(u), 0x1, 1);
  // With applysub 2 on the root, each project that is properly attached must show 0x1. This turns
  // the rights checks below into a test of the repaired links.
  GrantProject(1, UserAccessor(u), 0x1, 2);
  ActAs(u);
  // Drops messages from the preparation, so that the error count below belongs to the load.
  log.Clear();

  ASSERT_NO_THROW(connection->LoadProjects(true));
  Project* root = connection->rootProject;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->id, 1);
  // Projects without a usable parent are hung under project 1. Which of X, Y and Z is cut loose
  // from the cycle is left open here; only their reaching the root is checked.
  for (std::int64_t id : {orphan, self, secondRoot}) {
    EXPECT_EQ(connection->FindProject(id)->parent, root) << id;
    EXPECT_TRUE(connection->FindProject(id)->visible) << id;
  }
  // Every project now reaches the root, and every walk ends.
  for (const auto& project : connection->projectCache) {
    // The longest chains here are three levels deep, such as A, D, E, so 10 is a loose bound
    // against runaway parents.
    EXPECT_LT(ProjectDepth(*project), 10) << project->name;
    EXPECT_TRUE(HasRights(Rights(project->id), 0x1)) << project->name;
  }
  EXPECT_TRUE(ProjectSubtreeContains(*root, z));
  const auto errors = log.Errors();
  EXPECT_GE(errors.size(), 5u);
  EXPECT_TRUE(log.Contains("names the missing project 31337", LOG_ERROR));
  EXPECT_TRUE(log.Contains("lies on a cycle of parents", LOG_ERROR));
}

// Making A the parent of project 1 leaves no project at the top, only the loop 1 > A > 1. Unlike a
// second root, this cannot be repaired, so the load fails.
TEST_F(ProjectsTest, NoRootIsAnError) {
  Exec("UPDATE projects SET super=" + std::to_string(a) + " WHERE id=1");
  try {
    connection->LoadProjects(false);
    FAIL() << "loaded without a root";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, ResultCode::InconsistentCategories);
  }
  // A failed load leaves no root behind, and the root check must then answer no instead of
  // following a null pointer.
  EXPECT_EQ(connection->rootProject, nullptr);
  EXPECT_FALSE(connection->HasRootProjectRight(0x1));
}
