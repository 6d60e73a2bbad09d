// Category trees of the list fields: the connection's category cache, the
// categories of one field, and the category writes with their checks.
#include <string>

#include "acting_user.h"
#include "service/db/right_bits.h"
#include "service/db/tree_walks.h"
#include "connection.h"
#include "id_list.h"

namespace {

constexpr std::int64_t kFieldsPart = SystemPart::Fields;
constexpr std::int32_t kCategoriesWrite = Right::Change;

// Columns in this order: id, field, supercat, name, costf, enabled.
void ReadCategoryRow(Category& category, const Statement& statement) {
  category.id = statement.ColumnInt64(0);
  category.field = statement.ColumnInt64(1);
  category.supercat = statement.ColumnInt64(2);
  category.name = statement.ColumnText(3);
  // A missing cost factor leaves costs as they are, like the column's default.
  category.costf = statement.ColumnIsNull(4) ? 1.0 : statement.ColumnDouble(4);
  category.enabled = statement.ColumnInt64(5) != 0;
  category.parent = nullptr;
}

// Links a category below its parent when the parent was read with it and
// belongs to the same field; otherwise the category stays out of every tree
// (a hand-edited or damaged table must not take the service down).
void LinkCategory(QuillbookDbConnection& connection, Category& category,
                  const std::map<std::int64_t, Category*>& byId) {
  const auto found = byId.find(category.supercat);
  if (found == byId.end() || found->second->field != category.field || found->second == &category) {
    connection.Log(LOG_ERROR, "Category " + std::to_string(category.id) + " of field " +
                                  std::to_string(category.field) + " has no parent " +
                                  std::to_string(category.supercat) + " in its field; left out");
    return;
  }
  category.parent = found->second;
  found->second->children.push_back(&category);
}

// A new or moved category hangs below a category of its own field: never a
// second root, never a parent of another field or one that does not exist.
void RequireCategoryParent(const Category& category, const CategoryList& list) {
  if (category.supercat == 0 || list.byId.count(category.supercat) == 0) throw EQuillbook(ResultCode::NoSuchItem);
}

}  // namespace

void QuillbookDbConnection::ClearCategories() {
  categoryById.clear();
  categoryRoots.clear();
  fieldRootIndex.clear();
  categoryCache.clear();
}

int QuillbookDbConnection::GetCategoryRootIndex(std::int64_t field) {
  const auto found = fieldRootIndex.find(field);
  return found == fieldRootIndex.end() ? -1 : found->second;
}

void QuillbookDbConnection::LoadCategories() {
  ClearCategories();
  std::vector<std::int64_t> listFields;
  for (const LogField& field : enabledLogFields) {
    if (field.datatype != FieldType::List) continue;
    fieldRootIndex[field.id] = static_cast<int>(categoryRoots.size());
    categoryRoots.push_back(nullptr);
    listFields.push_back(field.id);
  }
  Statement statement(
      *this, "SELECT id,field,supercat,name,costf,enabled FROM categories  WHERE field IN (" + JoinIds(listFields) + ")");
  while (statement.Step()) {
    auto category = std::make_unique<Category>();
    ReadCategoryRow(*category, statement);
    Category* row = category.get();
    categoryCache.push_back(std::move(category));
    categoryById[row->id] = row;
    if (row->supercat == 0) {
      const int index = GetCategoryRootIndex(row->field);
      if (index < 0 || index >= static_cast<int>(categoryRoots.size())) {
        throw EQuillbook(ResultCode::InconsistentCategories);
      }
      categoryRoots[index] = row;
    }
  }
  for (const auto& category : categoryCache) {
    if (category->supercat != 0) LinkCategory(*this, *category, categoryById);
  }
}

void QuillbookDbConnection::LoadFieldCategories(std::int64_t field, CategoryList& list) {
  Statement statement(*this, "SELECT id,field,supercat,name,costf,enabled FROM categories  WHERE field = ?");
  statement.BindInt64(1, field);
  std::vector<Category*> read;
  while (statement.Step()) {
    auto* category = new Category();
    // Owned by the list from here on, also when a later row fails.
    ReadCategoryRow(*category, statement);
    list.byId[category->id] = category;
    read.push_back(category);
    if (category->supercat == 0) list.root = category;
  }
  if (list.root == nullptr) return;
  for (Category* category : read) {
    if (category->supercat != 0) LinkCategory(*this, *category, list.byId);
  }
  CollectCategorySubtree(*list.root, list.list);
}

int QuillbookDbConnection::CheckCategoryMove(const Category& category, const CategoryList& list) {
  const auto found = list.byId.find(category.id);
  if (found == list.byId.end()) throw EQuillbook(ResultCode::NoSuchItem);
  return CategorySubtreeContains(*found->second, category.supercat) ? ResultCode::CannotMove : ResultCode::Ok;
}

int QuillbookDbConnection::InsertCategory(const Category& category) {
  return RunWrite([&] {
    RequireSystemRight(kFieldsPart, kCategoriesWrite);
    if (GetLogField(category.field).datatype != FieldType::List) throw EQuillbook(ResultCode::NoSuchItem);
    CategoryList list;
    LoadFieldCategories(category.field, list);
    RequireCategoryParent(category, list);
    Statement insert(*this,
                     "INSERT INTO categories(field,name,supercat,costf,enabled,manager)  VALUES(?1,?2,?3,?4,?5,?6) ");
    insert.BindInt64(1, category.field)
        .BindText(2, category.name)
        .BindInt64(3, category.supercat)
        .BindDouble(4, category.costf)
        .BindInt64(5, category.enabled ? 1 : 0)
        .BindInt64(6, ActingUserId(*this));
    insert.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::UpdateCategory(const Category& category) {
  return RunWrite([&] {
    RequireSystemRight(kFieldsPart, kCategoriesWrite);
    CategoryList list;
    LoadFieldCategories(category.field, list);
    const auto stored = list.byId.find(category.id);
    if (stored == list.byId.end()) throw EQuillbook(ResultCode::NoSuchItem);
    if (stored->second->supercat == 0) {
      // The root stays the root of its field: it may be renamed, never moved.
      if (category.supercat != 0) throw EQuillbook(ResultCode::NotSupported);
    } else {
      RequireCategoryParent(category, list);
      const int move = CheckCategoryMove(category, list);
      if (move != ResultCode::Ok) throw EQuillbook(move);
    }
    Statement update(*this,
                     "UPDATE categories SET name=?2,   supercat=?3 , costf=?4, enabled=?5  WHERE id=?1 ");
    update.BindInt64(1, category.id)
        .BindText(2, category.name)
        .BindInt64(3, category.supercat)
        .BindDouble(4, category.costf)
        .BindInt64(5, category.enabled ? 1 : 0);
    update.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::CheckCategoriesDeletable(const std::vector<std::int64_t>& ids, const CategoryList& list) {
  std::vector<const Category*> checked;
  for (std::int64_t id : ids) {
    const auto found = list.byId.find(id);
    if (found == list.byId.end()) return ResultCode::NoSuchItem;
    if (!found->second->children.empty()) return ResultCode::HasSubItems;
    if (found->second->supercat == 0) return ResultCode::NotSupported;
    checked.push_back(found->second);
  }
  for (const Category* category : checked) {
    // The field id comes from the stored row, so the column name is one the program made.
    Statement used(*this, "SELECT id  FROM spendings  WHERE custom" + std::to_string(category->field) + "=? ");
    used.BindInt64(1, category->id);
    if (used.Step()) return ResultCode::HasEntries;
  }
  return ResultCode::Ok;
}

int QuillbookDbConnection::DeleteCategories(const std::vector<std::int64_t>& ids, std::int64_t field) {
  return RunWrite([&] {
    RequireSystemRight(kFieldsPart, kCategoriesWrite);
    CategoryList list;
    LoadFieldCategories(field, list);
    const int deletable = CheckCategoriesDeletable(ids, list);
    if (deletable != ResultCode::Ok) throw EQuillbook(deletable);
    ExecOrThrow("DELETE FROM categories WHERE id IN (" + JoinIds(ids) + ")");
    return ResultCode::Ok;
  });
}
