// Custom fields and their category trees: the pages "fields" and
// "categories" and their actions.
#include "common/numbers.h"
#include "service/db/category.h"
#include "service/db/connection.h"
#include "service/db/exceptions.h"
#include "service/db/log_field.h"
#include "service/db/result_codes.h"
#include "service/db/right_bits.h"
#include "service/web/data/field_category_data.h"
#include "service/web/data/project_field_data.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

// "fe" of the list pages: empty or missing means "1".
bool OnlyEnabledFilter(WebRequest& request) {
  const std::string raw = request.Raw("fe");
  // The filter is off only when the value converts to 0: "fe=0" lists disabled fields too, while
  // "fe=2" filters just as "fe=1" does.
  return StrToInt(raw.empty() ? "1" : raw) != 0;
}

void FieldsPage(WebRequest& request) {
  // Demanded before the caches are loaded and the page is opened, so a user without the right gets
  // no part of the page.
  request.db.RequireFieldsWriteRight();
  request.db.LoadCategories();
  request.db.LoadProjects(false);
  const bool onlyEnabled = OnlyEnabledFilter(request);
  WebPage page = request.OpenPage("fields.htm");
  // The "fe" choice reaches only the field list below; the trees are written with a fixed true,
  // whatever the filter says.
  page.Set("trees", WriteTreeArraysJs(request.db, true, -1));
  page.Set("fields", WriteLogFieldsJs(request.db, "fields", onlyEnabled, -1));
  page.Set("pm_fields", WriteFieldsPermissionJs(request.db));
  request.WritePage(page);
}

// The data type and spending type are taken from the form only here, when a field is created.
// "required" may be absent and then counts as 0, whereas "enabled" is read without a default.
int AddFieldAction(WebRequest& request) {
  LogField field;
  field.name = request.Text("name");
  field.datatype = request.Int("datatype");
  field.spendingtype = request.Id("spendingtype");
  field.enabled = request.Int("enabled") != 0;
  field.required = request.IntDef("required", 0) != 0;
  return request.db.InsertLogField(field);
}

// The record leaves datatype and spendingtype at their initial values because this action does not
// read them; a change of either cannot be requested through it.
int EditFieldAction(WebRequest& request) {
  LogField field;
  field.id = request.Id("id");
  field.name = request.Text("name");
  field.enabled = request.Int("enabled") != 0;
  field.required = request.IntDef("required", 0) != 0;
  return request.db.UpdateLogField(field);
}

int DeleteFieldAction(WebRequest& request) { return request.db.DeleteLogField(request.Id("id")); }

void CategoriesPage(WebRequest& request) {
  request.db.RequireSystemRight(SystemPart::Fields, Right::Change);
  const std::int64_t fieldId = request.KeptId("fieldid");
  CategoryList list;
  // Fills the list whose root decides below whether there is a tree to show; that test has to come
  // before the page is opened and the list is written.
  request.db.LoadFieldCategories(fieldId, list);
  // Only list fields have a category tree (an unknown id, a text or number
  // field has no root category).
  if (list.root == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  WebPage page = request.OpenPage("categories.htm");
  page.Set("thefield", WriteTheFieldJs(request.db, fieldId));
  page.Set("catlist", WriteCategoryListJs(list));
  request.WritePage(page);
}

// The fields of add_cat and edit_cat, in the order they are read; "fieldid"
// stays in the redirect so that it returns to the same field's page.
Category PostedCategory(WebRequest& request) {
  Category category;
  category.name = request.Text("name");
  category.supercat = request.Id("parent");
  category.field = request.KeptId("fieldid");
  category.enabled = request.Int("enabled") != 0;
  category.costf = request.Number("costf");
  return category;
}

// The record goes to the insert without an id from the request; only the edit action sets one.
int AddCategoryAction(WebRequest& request) { return request.db.InsertCategory(PostedCategory(request)); }

int EditCategoryAction(WebRequest& request) {
  // "id" names the category and "fieldid" the field it belongs to. The category's id is read
  // before the shared fields and put into the record afterwards, because PostedCategory builds a
  // fresh one.
  const std::int64_t id = request.Id("id");
  Category category = PostedCategory(request);
  category.id = id;
  return request.db.UpdateCategory(category);
}

int DeleteCategoriesAction(WebRequest& request) {
  // Read in a statement of its own, because C++ leaves open in which order the arguments of a call
  // are evaluated; this way "ids" is always read before "fieldid".
  const std::vector<std::int64_t> ids = request.IdList("ids");
  return request.db.DeleteCategories(ids, request.KeptId("fieldid"));
}

}  // namespace

void AddFieldsArea(WebTables& tables) {
  // Shared by both pages and every action here except the deletion of a field, which is registered
  // with the Manage right instead. The text names the right; the check itself is made through the
  // connection, as in FieldsPage and CategoriesPage.
  const Needs changeFields = Needs::DatabaseChecks("the Change right on custom fields");
  tables.AddPage("fields", FieldsPage, changeFields);
  tables.AddPage("categories", CategoriesPage, changeFields);
  tables.AddAction("add_field", AddFieldAction, changeFields);
  tables.AddAction("edit_field", EditFieldAction, changeFields);
  tables.AddAction("del_field", DeleteFieldAction, Needs::DatabaseChecks("the Manage right on custom fields"));
  tables.AddAction("add_cat", AddCategoryAction, changeFields);
  tables.AddAction("edit_cat", EditCategoryAction, changeFields);
  tables.AddAction("del_cat", DeleteCategoriesAction, changeFields);
}
