// The entry row writers. The script rows and the JSON rows carry the same
// values; the JSON keys are quoted and their texts escaped like the script's
// (the page script reads both).
#include "service/web/data/spending_rows.h"

#include <vector>

#include "service/db/connection.h"
#include "service/db/spending_sheet.h"
#include "service/db/tree_walks.h"

namespace {

// Rows of entries whose project is cached; the others are logged and skipped.
std::vector<const Spending*> RowsWithProject(QuillbookDbConnection& db, const SpendingData& data) {
  // The pointers refer to entries owned by the data, which must outlive the result and keep its
  // items meanwhile.
  std::vector<const Spending*> rows;
  for (const auto& item : data.items) {
    if (item->project == nullptr) {
      db.Log(2, "Spending " + std::to_string(item->id) + " has invalid project.");
      continue;
    }
    rows.push_back(item.get());
  }
  return rows;
}

JsExpr CustomValueJs(const LogFieldData& value) {
  switch (value.datatype) {
    case FieldType::List:
      // A list field without a category is the plain number 0, not an object, so a reader has to
      // tell the two apart before asking for the id.
      if (value.category == nullptr) return JsExpr::Int(0);
      if (CategoryChainEnabled(*value.category)) return JsExpr::Object({{"id", JsExpr::Int(value.category->id)}});
      return JsExpr::Object({{"id", JsExpr::Int(value.category->id)},
                             {"disp", JsExpr::Str(CategoryPath(*value.category))}});
    case FieldType::Number:
      return JsExpr::Num(value.value, 2);
    case FieldType::Text:
      return JsExpr::Str(value.text);
    default:
      // An unknown type still yields a value, which keeps the later custom values at their
      // positions in the array.
      return JsExpr::Str("???");
  }
}

void CustomValueJson(JsWriter& js, const LogFieldData& value) {
  // Only a chosen category needs its own JSON form, because the script object has unquoted keys.
  // Numbers, texts and the 0 of an empty list field are written alike in both forms and come from
  // CustomValueJs.
  if (value.datatype == FieldType::List && value.category != nullptr) {
    js.Code("{\"id\" :").Value(JsExpr::Int(value.category->id));
    if (!CategoryChainEnabled(*value.category)) js.Code(",\"disp\": ").Value(JsExpr::Str(CategoryPath(*value.category)));
    js.Code("}");
    return;
  }
  js.Value(CustomValueJs(value));
}

}  // namespace

std::string CategoryPath(const Category& category) {
  std::string path = category.name;
  int depth = 0;
  for (const Category* up = category.parent; up != nullptr && up->parent != nullptr; up = up->parent) {
    if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    path = up->name + " \\ " + path;
  }
  return path;
}

bool ProjectChainEnabled(const Project& project) {
  int depth = 0;
  // The walk begins with the project and includes the root, so a disabled root makes every project
  // below it count as disabled. The depth limit turns a cycle of parents into an exception.
  for (const Project* p = &project; p != nullptr; p = p->parent) {
    if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    if (!p->enabled) return false;
  }
  return true;
}

bool CategoryChainEnabled(const Category& category) {
  int depth = 0;
  // Same walk as for projects, again including the category itself and the root.
  for (const Category* c = &category; c != nullptr; c = c->parent) {
    if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    if (!c->enabled) return false;
  }
  return true;
}

void AppendSpendingRowsJs(JsWriter& js, QuillbookDbConnection& db, const SpendingData& data,
                          std::string_view constructorName) {
  bool first = true;
  // Filtering first keeps the loop simple: each row here has a project to dereference, and skipped
  // entries cannot disturb the commas.
  for (const Spending* row : RowsWithProject(db, data)) {
    std::vector<JsExpr> customs;
    for (const LogFieldData& value : row->customs) customs.push_back(CustomValueJs(value));
    const JsExpr project = ProjectChainEnabled(*row->project)
                               ? JsExpr::Object({{"id", JsExpr::Int(row->project->id)}})
                               : JsExpr::Object({{"id", JsExpr::Int(row->project->id)},
                                                 {"disp", JsExpr::Str(ProjectPath(*row->project))}});
    if (!first) js.Code(",");
    first = false;
    // The arguments are matched by position, so their order is part of the contract with the
    // script's constructor.
    js.Value(JsExpr::Call(constructorName, {JsExpr::Int(row->id), JsExpr::Str(DateToYmd(row->date)), project,
                                            JsExpr::Array(customs), JsExpr::Num(row->amount, 2),
                                            JsExpr::Int(row->user)}));
    js.Code("\r\n");
  }
}

Js WriteLockedRowsJs(const SpendingData& data) {
  std::vector<JsExpr> ids;
  // Goes over all items, including entries that get no row for want of a project, so an id here
  // need not have a row.
  for (const auto& item : data.items)
    if (item->sheetstate == SheetState::Accepted) ids.push_back(JsExpr::Int(item->id));
  JsWriter js;
  js.Code("var locked_rows = ").Value(JsExpr::Array(ids)).Code(";\r\n");
  return js.Done();
}

void AppendSpendingRowsJson(JsWriter& js, QuillbookDbConnection& db, const SpendingData& data) {
  bool first = true;
  for (const Spending* row : RowsWithProject(db, data)) {
    if (!first) js.Code(",");
    first = false;
    js.Code("{\"id\": ").Value(JsExpr::Int(row->id));
    js.Code(",\"date\": ").Value(JsExpr::Str(DateToYmd(row->date)));
    js.Code(",\"prj\": {\"id\": ").Value(JsExpr::Int(row->project->id));
    // Written while the prj object is still open; the text after it closes the object in both
    // cases.
    if (!ProjectChainEnabled(*row->project)) js.Code(",\"disp\" :").Value(JsExpr::Str(ProjectPath(*row->project)));
    js.Code("},\"customs\": [");
    for (std::size_t i = 0; i < row->customs.size(); ++i) {
      if (i > 0) js.Code(",");
      // Custom values carry no field id, so their order in the array is all that links them to
      // their fields.
      CustomValueJson(js, row->customs[i]);
    }
    js.Code("],\"amount\": ").Value(JsExpr::Num(row->amount, 2));
    js.Code(",\"userid\": ").Value(JsExpr::Int(row->user)).Code("}\r\n");
  }
}
