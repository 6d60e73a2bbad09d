// The script values of the project pages, written from a small hand-made
// project cache: which projects the list takes and in which order, the exact
// text of a project, its notes, its grants and the accessor list.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/dates.h"
#include "service/db/accessor.h"
#include "service/db/connection.h"
#include "service/web/data/accessor_data.h"
#include "service/web/data/project_data.h"
#include "service/web/data/project_field_data.h"

namespace {

// root (1)
// +- "B" (2)            +- "x" (5, disabled) +- "y" (6)
// +- "A" (3, managed by the current user)
// +- "a" (4, not readable)  +- "deep" (8)
class ProjectCacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    user.id = 7;
    db.currentUser = &user;
    Project& root = Add(1, 0, "Top");
    db.rootProject = &root;
    Add(2, 1, "B");
    Add(3, 1, "A").manager = 7;
    Add(4, 1, "a").visible = false;
    Add(5, 2, "x").enabled = false;
    Add(6, 5, "y");
    Add(8, 4, "deep");
    // Siblings in byte order of their names: capitals first.
    root.sortedChildren = {Find(3), Find(2), Find(4)};
  }

  Project& Add(std::int64_t id, std::int64_t parent, const std::string& name) {
    auto project = std::make_unique<Project>();
    project->id = id;
    project->super = parent;
    project->name = name;
    project->visible = true;
    project->inTree = true;
    project->managerName = "Manager";
    Project* raw = project.get();
    db.projectById[id] = raw;
    db.projectCache.push_back(std::move(project));
    if (parent != 0) {
      raw->parent = Find(parent);
      raw->parent->children.push_back(raw);
      raw->parent->sortedChildren.push_back(raw);
    }
    return *raw;
  }
  Project* Find(std::int64_t id) { return db.projectById.at(id); }

  std::vector<std::string> ListedNames(bool onlyEnabled, bool managedOnly, std::int64_t maxLevel) {
    const std::string js = WriteProjectListJs(db, onlyEnabled, managedOnly, maxLevel, false).str();
    std::vector<std::string> names;
    const std::regex name("\\{name:\"([^\"]*)\"");
    for (std::sregex_iterator it(js.begin(), js.end(), name), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
  }

  User user;
  QuillbookDbConnection db;
};

TEST_F(ProjectCacheFixture, ListTakesVisibleProjectsParentsFirstWithItsFilters) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    bool onlyEnabled, managedOnly;
    std::int64_t maxLevel;
    Names expected;
  };
  const Case cases[] = {
      // The unreadable "a" is passed over, but its readable child is listed;
      // the disabled "x" hides "y" as well.
      {"enabled, every level", true, false, -1, Names{"A", "B", "deep"}},
      {"disabled too", false, false, -1, Names{"A", "B", "x", "y", "deep"}},
      {"top level only", false, false, 1, Names{"A", "B"}},
      {"two levels", false, false, 2, Names{"A", "B", "x", "deep"}},
      {"level 0 lists none", true, false, 0, Names{}},
      {"other negative levels list none", true, false, -2, Names{}},
      {"managed by the user", true, true, -1, Names{"A"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListedNames(c.onlyEnabled, c.managedOnly, c.maxLevel), c.expected) << c.what;
  }
}

TEST_F(ProjectCacheFixture, EmptyListKeepsItsFrame) {
  user.id = 99;
  EXPECT_EQ(WriteProjectListJs(db, true, true, -1, true).str(),
            "var prjs_only_enabled = 1;\r\nvar prjs_managed = 1;\r\nvar prjmaxlevel = -1;\r\n"
            "var prjlist = new Array(\r\n\t);\r\nvar pm_prjadd = 1;\r\n");
}

// A tree or list of tens of thousands of projects takes seconds to write:
// once the stop of the service has interrupted the connection, they give
// up (the request is turned away) instead of holding up the stop.
TEST_F(ProjectCacheFixture, TheProjectTreeAndListGiveUpAtTheStop) {
  std::atomic<bool> interrupted{false};
  db.interrupted = &interrupted;
  EXPECT_NO_THROW(WriteTreeArraysJs(db, false, -1));
  EXPECT_NO_THROW(WriteProjectListJs(db, false, false, -1, false));
  interrupted = true;
  EXPECT_THROW(WriteTreeArraysJs(db, false, -1), EInterrupted);
  EXPECT_THROW(WriteProjectListJs(db, false, false, -1, false), EInterrupted);
}

TEST_F(ProjectCacheFixture, ProjectObjectWithHiddenFiguresAndHostileText) {
  Project& y = *Find(6);
  y.name = "y \"q\" \\ <b>\n";
  y.descr = "</script>";
  y.code = "C-1";
  y.manager = 3;
  y.managerEmail = "m@example.com";
  y.status = 4;
  y.priority = 2;
  y.progress = 42;
  y.work = -1;
  y.timespent = -1;
  y.expenses = -1;
  y.permoverride = true;
  y.canEdit = true;
  EXPECT_EQ(WriteProjectVarJs(y).str(),
            "var theprj = {name:\"y \\\"q\\\" \\\\ \\x3Cb\\>\\n\",descr:\"\\x3C\\/script\\>\",code:\"C-1\","
            "id:6,parentid:5,enabled:1,status:4,manager:\"Manager\",manager_email:\"m@example.com\",managerid:3,"
            "prio:2,progress:42.0,due:\"\",work:-1.0,overrule:1,path:\"B \\\\ x \\\\ y \\\"q\\\" \\\\ \\x3Cb\\>\\n\","
            "timespent:-1.0,expenses:-1.00,pm_edit:1,pm_mgmt:0}\r\n");
  y.due_date = EncodeDate(2031, 2, 28);
  y.expenses = 2.005;
  const std::string js = WriteProjectVarJs(y).str();
  EXPECT_NE(js.find("due:new Date(2031,1,28)"), std::string::npos) << js;
  EXPECT_NE(js.find("expenses:2.01,"), std::string::npos) << js;
}

TEST(ProjectNotesJs, NotesInLoadedOrderWithTheirDates) {
  Project project;
  EXPECT_EQ(WriteProjectNotesJs(project, false).str(), "var prjnotes = [];\r\nvar mayaddnotes = 0;");
  ProjectNote first;
  first.id = 4;
  first.content = "line\r\n>";
  first.userName = "Ann";
  first.date = EncodeDate(2026, 12, 14) + 0.5;
  ProjectNote second;
  second.id = 2;
  second.userName = "Bob";
  second.editorName = "Ann";
  second.date = EncodeDate(2026, 1, 2);
  second.edited = EncodeDate(2026, 1, 3) + 0.25;
  second.editable = true;
  project.notes = {first, second};
  EXPECT_EQ(WriteProjectNotesJs(project, true).str(),
            "var prjnotes = [{t:\"line\\r\\n\\>\",added:new Date(2026,11,14,12,0,0),edited:\"\",user_name:\"Ann\","
            "edit_user_name:\"\",id:4,mayedit:0},{t:\"\",added:new Date(2026,0,2,0,0,0),"
            "edited:new Date(2026,0,3,6,0,0),user_name:\"Bob\",edit_user_name:\"Ann\",id:2,mayedit:1}];\r\n"
            "var mayaddnotes = 1;");
}

TEST(ProjectGrantsJs, OwnInheritedAndManagedGrants) {
  Project project;
  EXPECT_EQ(WriteProjectRightsJs(project).str(), "var prjpms = [];\r\n");
  project.access = {AccessDef(11, 13, 0x21, 1, 1, 5), AccessDef(12, 14, 4, 0, 1, 5)};
  EXPECT_EQ(WriteProjectRightsJs(project).str(),
            "var prjpms = [{accessor:13,rights:33,applysub:1,id:11}\r\n,{accessor:14,rights:4,applysub:0,id:12}\r\n"
            "];\r\n");
  AccessDefList inherited;
  inherited.items = {AccessDef(-1, 3, 0x20, 1, 1, 2), AccessDef(7, 15, 1, 2, 0, 1)};
  EXPECT_EQ(WriteInheritedRightsJs(inherited).str(),
            "var inhprjpms = [{accessor:3,rights:32,applysub:1,obj:[1,2],id:-1}\r\n"
            ",{accessor:15,rights:1,applysub:2,obj:[0,1],id:7}\r\n];\r\n");
  EXPECT_EQ(WriteManagedProjectRightsJs(AccessDefList{}).str(), "var prjpms = [];\r\n");
}

TEST(AccessorsJs, UsersAndGroupsOneALine) {
  AccessorListData list;
  EXPECT_EQ(WriteAccessorsJs(list).str(), "var accessors = [];\r\n");
  Accessor group;
  group.type = 2;
  group.name = "Ops \"night\"";
  group.accessor = 13;
  group.groupId = 1;
  Accessor user;
  user.name = "Ann";
  user.accessor = 4;
  user.userId = 4;
  user.enabled = false;
  list.items = {group, user};
  EXPECT_EQ(WriteAccessorsJs(list).str(),
            "var accessors = [{accessor:13,name:\"Ops \\\"night\\\"\",type:2,userid:-1,groupid:1,enabled:1}\r\n"
            ",{accessor:4,name:\"Ann\",type:1,userid:4,groupid:-1,enabled:0}\r\n];\r\n");
}

}  // namespace
