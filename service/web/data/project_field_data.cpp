// The tree and field writers. Trees are written node by node in the layout
// the page scripts read: a leaf on a line of its own, a node with children
// opening "new Array(" and closing "))" on a line after its last child.
#include "service/web/data/project_field_data.h"

#include "service/db/connection.h"
#include "service/db/tree_walks.h"

namespace {

// A tree damaged into a cycle must not recurse for ever, and the stop of
// the service does not wait for a tree of tens of thousands of nodes.
void CheckNode(const QuillbookDbConnection& db, int depth) {
  // Called for each node before any of its text is written. Both checks end the writer by an
  // exception, so a too deep tree gives an error here and not a shortened tree.
  if (depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
  db.ThrowIfInterrupted();
}

// Declared ahead because node and children writers call each other: the node writes its own text
// and brackets, the children writer the commas and the filter.
void ProjectChildrenJs(const QuillbookDbConnection& db, JsWriter& js, const Project& project, bool onlyEnabled,
                       int depth);

void ProjectNodeJs(const QuillbookDbConnection& db, JsWriter& js, const Project& project, bool onlyEnabled,
                   int depth) {
  CheckNode(db, depth);
  js.Code("cat(").Value(JsExpr::Str(project.name)).Code(",").Value(JsExpr::Int(project.id));
  // This must use the same filter as ProjectChildrenJs. If a project with only disabled children
  // counted as a parent under onlyEnabled, it would get an empty array instead of being written as
  // a leaf.
  const bool hasChildren = onlyEnabled ? HasEnabledChildProject(project) : !project.sortedChildren.empty();
  if (!hasChildren) {
    js.Code(")\r\n");
    return;
  }
  js.Code(",new Array(\r\n");
  ProjectChildrenJs(db, js, project, onlyEnabled, depth + 1);
  // The first bracket closes the array, the second the cat call. A project A (1) with the child B
  // (2) gives cat("A",1,new Array( then cat("B",2) and )) on lines of their own.
  js.Code("))\r\n");
}

void ProjectChildrenJs(const QuillbookDbConnection& db, JsWriter& js, const Project& project, bool onlyEnabled,
                       int depth) {
  bool first = true;
  for (const Project* child : project.sortedChildren) {
    // Skipping the child also skips everything below it, since the recursion never enters it. The
    // comma flag stays untouched, so the next child written can still be the first.
    if (onlyEnabled && !child->enabled) continue;
    if (!first) js.Code(",");
    first = false;
    ProjectNodeJs(db, js, *child, onlyEnabled, depth);
  }
}

void CategoryChildrenJs(const QuillbookDbConnection& db, JsWriter& js, const Category& category, bool onlyEnabled,
                        int depth);

void CategoryNodeJs(const QuillbookDbConnection& db, JsWriter& js, const Category& category, bool onlyEnabled,
                    int depth) {
  CheckNode(db, depth);
  js.Code("cat(").Value(JsExpr::Str(category.name)).Code(",").Value(JsExpr::Int(category.id));
  // As for projects, the test has to agree with the filter in CategoryChildrenJs, or a node would
  // open an array with nothing in it.
  const bool hasChildren = onlyEnabled ? HasEnabledChildCategory(category) : !category.children.empty();
  if (!hasChildren) {
    js.Code(")\r\n");
    return;
  }
  js.Code(",new Array(\r\n");
  CategoryChildrenJs(db, js, category, onlyEnabled, depth + 1);
  js.Code("))\r\n");
}

void CategoryChildrenJs(const QuillbookDbConnection& db, JsWriter& js, const Category& category, bool onlyEnabled,
                        int depth) {
  bool first = true;
  for (const Category* child : category.children) {
    if (onlyEnabled && !child->enabled) continue;
    if (!first) js.Code(",");
    first = false;
    CategoryNodeJs(db, js, *child, onlyEnabled, depth);
  }
}

}  // namespace

Js WriteTreeArraysJs(QuillbookDbConnection& db, bool onlyEnabled, std::int64_t spendingtype) {
  JsWriter js;
  js.Code("var tree_arrs = new Array;\r\n");
  js.Code("tree_arrs[0] = new Array(");
  // Starts with the children, so the root has no node of its own. Without a cached root the array
  // is still declared, but empty.
  if (db.rootProject != nullptr) ProjectChildrenJs(db, js, *db.rootProject, onlyEnabled, 0);
  js.Code(");\r\n");
  // Disabled fields get no tree even without onlyEnabled; that flag concerns the nodes inside the
  // trees.
  for (const LogField& field : db.enabledLogFields) {
    if (spendingtype != -1 && field.spendingtype != spendingtype) continue;
    const int index = db.GetCategoryRootIndex(field.id);
    // A field whose index does not lead to a category root gets no element, so the script finds
    // tree_arrs undefined at its id.
    if (index < 0 || index >= static_cast<int>(db.categoryRoots.size())) continue;
    // The field id is the index, so the array can have gaps. Index 0 is taken by the projects and
    // would be overwritten by a field with that id.
    js.Code("tree_arrs[").Value(JsExpr::Int(field.id)).Code("] = new Array(");
    CategoryChildrenJs(db, js, *db.categoryRoots[index], onlyEnabled, 0);
    js.Code(");\r\n");
  }
  return js.Done();
}

JsExpr LogFieldObjectJs(const LogField& field) {
  return JsExpr::Object({{"id", JsExpr::Int(field.id)},
                         {"enabled", JsExpr::Bool(field.enabled)},
                         {"required", JsExpr::Bool(field.required)},
                         {"name", JsExpr::Str(field.name)},
                         {"spendingtype", JsExpr::Int(field.spendingtype)},
                         {"datatype", JsExpr::Int(field.datatype)}});
}

std::vector<JsExpr> LogFieldObjects(QuillbookDbConnection& db, bool onlyEnabled, std::int64_t spendingtype) {
  std::vector<JsExpr> objects;
  // Walks the full list and not enabledLogFields, so both settings of onlyEnabled give the same
  // order.
  for (const LogField& field : db.logFields) {
    if (onlyEnabled && !field.enabled) continue;
    if (spendingtype != -1 && field.spendingtype != spendingtype) continue;
    objects.push_back(LogFieldObjectJs(field));
  }
  return objects;
}
