/*
 * Writes projects, their notes and their grants as script declarations for page templates. For the
 * list, the cached tree is first flattened with an explicit stack into pairs of project and depth,
 * and these are then cut by depth and written as objects. The list and the single project share
 * one object writer, so both carry the same members. The grant declarations share one template and
 * differ in the opening text, the source of the grants and the obj member. Without a cached root
 * project the list is written empty.
 */
#include "service/web/data/project_data.h"

#include <utility>
#include <vector>

#include "service/db/connection.h"
#include "service/db/project.h"
#include "service/db/tree_walks.h"

namespace {

// Parents before children, siblings in the cache's name order; with
// onlyEnabled a disabled project hides its whole subtree. The walk goes on
// below a project that is not taken itself.
std::vector<std::pair<const Project*, int>> CollectListedProjects(const QuillbookDbConnection& db, bool onlyEnabled,
                                                                  bool managedOnly) {
  std::vector<std::pair<const Project*, int>> listed;
  if (db.rootProject == nullptr) return listed;
  const std::int64_t userId = db.currentUser != nullptr ? db.currentUser->id : -1;
  std::vector<std::pair<const Project*, int>> pending;
  const auto pushChildren = [&](const Project& parent, int depth) {
    if (depth > kMaxTreeDepth) return;  // a damaged tree cannot make the walk endless
    // Pushed in reverse because the stack gives back the last one first. With children A and B, B
    // goes in before A; A is popped, its own children land above B, and so the whole subtree of A
    // is listed before B.
    for (auto it = parent.sortedChildren.rbegin(); it != parent.sortedChildren.rend(); ++it) {
      pending.emplace_back(*it, depth);
    }
  };
  // The root itself is never listed. Its children start at depth 1, the number that maxLevel is
  // compared with.
  pushChildren(*db.rootProject, 1);
  while (!pending.empty()) {
    // This has to be a copy: pop_back destroys the element, and pushChildren can move the vector's
    // storage.
    const auto [project, depth] = pending.back();
    pending.pop_back();
    if (onlyEnabled && !project->enabled) continue;
    if (project->visible && (!managedOnly || project->manager == userId)) listed.emplace_back(project, depth);
    pushChildren(*project, depth + 1);
  }
  return listed;
}

// The head must open the array and declare the variable, since only the closing bracket is written
// here. An empty grant list gives a valid empty array.
template <std::size_t N>
Js GrantList(const char (&head)[N], const std::vector<AccessDef>& grants, bool withObject) {
  JsWriter js;
  js.Code(head);
  bool first = true;
  for (const AccessDef& grant : grants) {
    if (!first) js.Code(",");
    first = false;
    std::vector<std::pair<std::string_view, JsExpr>> members = {{"accessor", JsExpr::Int(grant.accessor)},
                                                                {"rights", JsExpr::Int(grant.rights)},
                                                                {"applysub", JsExpr::Int(grant.applysub)}};
    if (withObject) {
      // Added between applysub and id, so the members keep one order with and without obj.
      members.emplace_back("obj", JsExpr::Array({JsExpr::Int(grant.kind), JsExpr::Int(grant.target)}));
    }
    members.emplace_back("id", JsExpr::Int(grant.id));
    js.Value(JsExpr::Object(members)).Code("\r\n");
  }
  js.Code("];\r\n");
  return js.Done();
}

}  // namespace

JsExpr ProjectObjectJs(const Project& project) {
  return JsExpr::Object({{"name", JsExpr::Str(project.name)},
                         {"descr", JsExpr::Str(project.descr)},
                         {"code", JsExpr::Str(project.code)},
                         {"id", JsExpr::Int(project.id)},
                         {"parentid", JsExpr::Int(project.super)},
                         {"enabled", JsExpr::Bool(project.enabled)},
                         {"status", JsExpr::Int(project.status)},
                         {"manager", JsExpr::Str(project.managerName)},
                         {"manager_email", JsExpr::Str(project.managerEmail)},
                         {"managerid", JsExpr::Int(project.manager)},
                         {"prio", JsExpr::Int(project.priority)},
                         {"progress", JsExpr::Num(project.progress, 1)},
                         {"due", JsExpr::DateValue(project.due_date)},
                         {"work", JsExpr::Num(project.work, 1)},
                         {"overrule", JsExpr::Bool(project.permoverride)},
                         {"path", JsExpr::Str(ProjectPath(project))},
                         {"timespent", JsExpr::Num(project.timespent, 1)},
                         {"expenses", JsExpr::Num(project.expenses, 2)},
                         {"pm_edit", JsExpr::Bool(project.canEdit)},
                         {"pm_mgmt", JsExpr::Bool(project.canManage)}});
}

Js WriteProjectListJs(const QuillbookDbConnection& db, bool onlyEnabled, bool managedOnly, std::int64_t maxLevel,
                      bool mayAddProjects) {
  JsWriter js;
  js.Code("var prjs_only_enabled = ").Value(JsExpr::Bool(onlyEnabled)).Code(";\r\n");
  js.Code("var prjs_managed = ").Value(JsExpr::Bool(managedOnly)).Code(";\r\n");
  js.Code("var prjmaxlevel = ").Value(JsExpr::Int(maxLevel)).Code(";\r\n");
  // The elements are objects, so even a single project becomes an element; a lone number here
  // would be taken as the array's length.
  js.Code("var prjlist = new Array(\r\n");
  bool first = true;
  for (const auto& [project, depth] : CollectListedProjects(db, onlyEnabled, managedOnly)) {
    // A list of tens of thousands of projects takes seconds: the stop of
    // the service does not wait for it.
    db.ThrowIfInterrupted();
    // The cut comes after the walk, so deeper projects are still visited and only not written.
    // With maxLevel 2 the root's children (depth 1) and grandchildren (depth 2) pass. With 0 none
    // does, because depths start at 1.
    if (maxLevel != -1 && depth > maxLevel) continue;
    // Decided after the depth test, so that a skipped project leaves no stray comma behind.
    if (!first) js.Code(",");
    first = false;
    js.Value(ProjectObjectJs(*project)).Code("\r\n");
  }
  js.Code("\t);\r\n");
  js.Code("var pm_prjadd = ").Value(JsExpr::Bool(mayAddProjects)).Code(";\r\n");
  return js.Done();
}

Js WriteProjectVarJs(const Project& project) {
  JsWriter js;
  js.Code("var theprj = ").Value(ProjectObjectJs(project)).Code("\r\n");
  return js.Done();
}

Js WriteNoProjectVarJs() {
  JsWriter js;
  js.Code("var theprj = null;");
  return js.Done();
}

Js WriteProjectNotesJs(const Project& project, bool mayAddNotes) {
  JsWriter js;
  js.Code("var prjnotes = [");
  bool first = true;
  for (const ProjectNote& note : project.notes) {
    if (!first) js.Code(",");
    first = false;
    // The right to edit goes with each note, while the right to add one is a single flag for the
    // project, written after the array.
    js.Value(JsExpr::Object({{"t", JsExpr::Str(note.content)},
                             {"added", JsExpr::DateTimeValue(note.date)},
                             {"edited", JsExpr::DateTimeValue(note.edited)},
                             {"user_name", JsExpr::Str(note.userName)},
                             {"edit_user_name", JsExpr::Str(note.editorName)},
                             {"id", JsExpr::Int(note.id)},
                             {"mayedit", JsExpr::Bool(note.editable)}}));
  }
  js.Code("];\r\n");
  js.Code("var mayaddnotes = ").Value(JsExpr::Bool(mayAddNotes)).Code(";");
  return js.Done();
}

Js WriteProjectRightsJs(const Project& project) { return GrantList("var prjpms = [", project.access, false); }

Js WriteInheritedRightsJs(const AccessDefList& grants) { return GrantList("var inhprjpms = [", grants.items, true); }

// Declares the same variable as WriteProjectRightsJs, so in a page holding both, the later
// declaration would replace the earlier one.
Js WriteManagedProjectRightsJs(const AccessDefList& grants) {
  return GrantList("var prjpms = [", grants.items, true);
}
