/*
 * Writes one custom field and one flat category list as script declarations, each object naming
 * its parent by id, with the root held apart from the list and written first.
 */
#include "service/web/data/field_category_data.h"

#include "service/db/category.h"
#include "service/db/connection.h"
#include "service/db/log_field.h"
#include "service/web/data/project_field_data.h"

namespace {

JsExpr CategoryObjectJs(const Category& category) {
  return JsExpr::Object({{"id", JsExpr::Int(category.id)},
                         {"enabled", JsExpr::Bool(category.enabled)},
                         {"name", JsExpr::Str(category.name)},
                         {"parentid", JsExpr::Int(category.supercat)},
                         {"costf", JsExpr::Num(category.costf)}});
}

}  // namespace

Js WriteTheFieldJs(QuillbookDbConnection& db, std::int64_t fieldId) {
  // The first match ends the search; an unknown id leaves thefield undeclared, not null.
  for (const LogField& field : db.logFields) {
    if (field.id == fieldId) return JsWriter().Var("thefield", LogFieldObjectJs(field)).Done();
  }
  return Js();
}

Js WriteCategoryListJs(const CategoryList& list) {
  JsWriter js;
  js.Code("var catlist = [\r\n");
  js.Value(CategoryObjectJs(*list.root)).Code("\r\n");
  // The root went out without a comma, so each further line can start with one.
  for (const Category* category : list.list) js.Code(",").Value(CategoryObjectJs(*category)).Code("\r\n");
  js.Code("];\r\n");
  js.Var("rootcatid", JsExpr::Int(list.root->id));
  return js.Done();
}
