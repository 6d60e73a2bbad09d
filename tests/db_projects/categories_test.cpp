// Category trees of list fields: loading, moves, inserts and deletions.
#include "service/db/tree_walks.h"
#include "projects_fixture.h"

namespace {

// A list field with root > {a > {b}, c} (c read after b) and a second list
// field with its own root and category x.
class CategoriesTest : public ProjectsTest {
 protected:
  // The base fixture has to run first, since AddField already writes through connection. Below it
  // the order matters as well: a field comes before its root, a parent before its child, and c
  // goes in last so that it is read after b.
  void SetUp() override {
    ProjectsTest::SetUp();
    field = AddField("Kind", 2);
    // Inserting a list field creates its root category, so at this point the query by field alone
    // matches one row. After the first AddCategory it would match several, so the root id has to
    // be taken here.
    root = Count("SELECT id FROM categories WHERE field=" + std::to_string(field));
    a = AddCategory(field, root, "a");
    b = AddCategory(field, a, "b");
    c = AddCategory(field, root, "c");
    otherField = AddField("Other", 2);
    otherRoot = Count("SELECT id FROM categories WHERE field=" + std::to_string(otherField));
    x = AddCategory(otherField, otherRoot, "x");
  }
  // Goes through InsertLogField, which writes the new id back into f. Datatype 2 makes a list
  // field, 0 a text field and 1 a number field. A failed insert is reported but does not stop the
  // test.
  std::int64_t AddField(const std::string& name, int datatype, bool enabled = true) {
    LogField f;
    f.name = name;
    f.datatype = datatype;
    f.spendingtype = 1;
    f.enabled = enabled;
    EXPECT_EQ(connection->InsertLogField(f), 0);
    return f.id;
  }
  // Writes the row with plain SQL instead of InsertCategory, so none of its parent checks apply.
  // The loading test depends on this to store a missing parent or one from another field. The cost
  // factor 2 differs from the root's 1 and from the 1.5 in Record.
  std::int64_t AddCategory(std::int64_t inField, std::int64_t parent, const std::string& name) {
    Statement insert(*connection, "INSERT INTO categories(field,supercat,name,costf,enabled,manager) VALUES(?1,?2,?3,2,1,1)");
    insert.BindInt64(1, inField).BindInt64(2, parent).BindText(3, name).Execute();
    return connection->LastInsertRowId();
  }
  // Builds a record in memory and stores nothing. Leaving out inField, or passing 0, means the
  // fixture's field. The cost factor 1.5 occurs in no row made by AddCategory, so finding it in
  // the table proves that the record was written.
  Category Record(std::int64_t id, std::int64_t parent, std::int64_t inField = 0) {
    Category category;
    category.id = id;
    category.field = inField == 0 ? field : inField;
    category.supercat = parent;
    category.name = "n" + std::to_string(id);
    category.costf = 1.5;
    category.enabled = true;
    return category;
  }
  // -1 for a category that does not exist.
  std::int64_t Parent(std::int64_t id) {
    // The inner SELECT is a scalar subquery, which gives NULL when no row matches. COALESCE turns
    // that into -1, so the outer query has a row to read in either case.
    return Count("SELECT COALESCE((SELECT supercat FROM categories WHERE id=" + std::to_string(id) + "),-1)");
  }

  std::int64_t field = 0, root = 0, a = 0, b = 0, c = 0, otherField = 0, otherRoot = 0, x = 0;
};

// Keeps the order of the list, because the callers compare the sequence and not just the set of
// ids.
std::vector<std::int64_t> Ids(const std::vector<Category*>& list) {
  std::vector<std::int64_t> ids;
  for (const Category* each : list) ids.push_back(each->id);
  return ids;
}

TEST_F(CategoriesTest, FieldListIsDepthFirstBelowTheRoot) {
  CategoryList list;
  connection->LoadFieldCategories(field, list);
  ASSERT_NE(list.root, nullptr);
  EXPECT_EQ(list.root->id, root);
  EXPECT_EQ(Ids(list.list), (std::vector<std::int64_t>{a, b, c}));
  // The map holds the root together with a, b and c, while the list above leaves the root out.
  EXPECT_EQ(list.byId.size(), 4u);
  EXPECT_EQ(list.byId[b]->parent, list.byId[a]);
  EXPECT_DOUBLE_EQ(list.root->costf, 1);  // the root was inserted without a cost factor
  EXPECT_DOUBLE_EQ(list.byId[a]->costf, 2);
  // A cost factor left NULL leaves costs unchanged, like the column's default.
  Exec("UPDATE categories SET costf=NULL WHERE id=" + std::to_string(c));
  // A second list is needed because the first was filled before the UPDATE and still has the old
  // cost factor of c.
  CategoryList again;
  connection->LoadFieldCategories(field, again);
  EXPECT_DOUBLE_EQ(again.byId.at(c)->costf, 1);
  CategoryList none;
  // An unknown field is no error for the loader. The caller has to test root for null before using
  // it.
  connection->LoadFieldCategories(999999, none);
  EXPECT_EQ(none.root, nullptr);
  EXPECT_TRUE(none.list.empty());
}

// The cases share one tree and run in order. "Under its child" must come while b is still below a.
// Then b moves to c and on to the root, where the later refusals have to leave it.
TEST_F(CategoriesTest, MovesAndTheirRefusals) {
  const struct {
    const char* name;
    Category record;
    int code;
  } cases[] = {
      {"under itself", Record(a, a), ResultCode::CannotMove},
      {"under its child", Record(a, b), ResultCode::CannotMove},
      {"to another branch", Record(b, c), 0},
      {"back below the root", Record(b, root), 0},
      {"to another field's category", Record(b, x), ResultCode::NoSuchItem},
      {"to another field's root", Record(b, otherRoot), ResultCode::NoSuchItem},
      {"to a missing parent", Record(b, 999999), ResultCode::NoSuchItem},
      {"as a second root", Record(c, 0), ResultCode::NoSuchItem},
      {"the root below a category", Record(root, a), ResultCode::NotSupported},
      {"the root below another field", Record(root, x), ResultCode::NotSupported},
      {"not in the named field", Record(x, root), ResultCode::NoSuchItem},
      {"unknown id", Record(999999, root), ResultCode::NoSuchItem},
  };
  for (const auto& each : cases) {
    // Read again in each pass, since an earlier successful move may have changed the parent. For
    // the unknown id it is -1 both before and after the call.
    const std::int64_t before = Parent(each.record.id);
    EXPECT_EQ(connection->UpdateCategory(each.record), each.code) << each.name;
    // A refusal must leave the old parent in place, so the return code alone is not enough. With
    // Record(b, c) the stored parent becomes c; with Record(b, x) it stays at root.
    EXPECT_EQ(Parent(each.record.id), each.code == 0 ? each.record.supercat : before) << each.name;
  }
  // The root keeps its place but may be renamed.
  Category rename = Record(root, 0);
  // Record(root, 0) keeps supercat at 0, which is what separates this accepted update from the
  // refused moves of the root.
  rename.name = "Top";
  EXPECT_EQ(connection->UpdateCategory(rename), 0);
  // The root started with cost factor 1, so 1.5 shows that the update stores the other values of
  // the record along with the name.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM categories WHERE name='Top' AND supercat=0 AND costf=1.5 AND id=" +
                  std::to_string(root)),
            1);
  // The field still has exactly one root, so the refused "as a second root" case left no trace.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM categories WHERE supercat=0 AND field=" + std::to_string(field)), 1);
}

TEST_F(CategoriesTest, InsertNeedsAParentOfTheSameListField) {
  // A text field gets no root category, so the case using it has to borrow the root of the list
  // field as its parent.
  const std::int64_t textField = AddField("Text", 0);
  const struct {
    const char* name;
    std::int64_t inField;
    std::int64_t parent;
    int code;
  } cases[] = {
      {"below the root", field, root, 0},
      {"below a leaf", field, b, 0},
      {"a second root", field, 0, ResultCode::NoSuchItem},
      {"parent of another field", field, x, ResultCode::NoSuchItem},
      {"missing parent", field, 999999, ResultCode::NoSuchItem},
      {"not a list field", textField, root, ResultCode::NoSuchItem},
      {"no such field", 999999, root, ResultCode::NoSuchItem},
  };
  for (const auto& each : cases) {
    // Counted in each pass, because the two accepted inserts raise the total for the cases after
    // them.
    const std::int64_t before = Count("SELECT COUNT(*) FROM categories");
    Category category = Record(0, each.parent, each.inField);
    // Using the case name as category name lets the query after the loop find the row of "below a
    // leaf".
    category.name = each.name;
    EXPECT_EQ(connection->InsertCategory(category), each.code) << each.name;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM categories"), before + (each.code == 0 ? 1 : 0)) << each.name;
  }
  // Checks what an accepted insert stores: the cost factor from the record, the given parent b,
  // and manager 1, which Record does not set.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM categories WHERE name='below a leaf' AND costf=1.5 AND manager=1 AND supercat=" +
                  std::to_string(b)),
            1);
  ActAs(2);
  // The same kind of record was accepted below the root a moment ago, so the refusal comes from
  // the acting user and not from the data.
  EXPECT_EQ(connection->InsertCategory(Record(0, root)), ResultCode::AccessDenied);
}

TEST_F(CategoriesTest, DeletionChecksRunOverAllIdsBeforeTheEntries) {
  const std::int64_t project = AddProject("P", Root());
  AddEntry(project, 1, 1);
  // There is no WHERE, so all entries now refer to c. The cases need this: {c, a} must answer
  // HasSubItems and {c, 999999} NoSuchItem, although c alone gives HasEntries. A check that
  // finished one id before looking at the next would report HasEntries for both.
  Exec("UPDATE spendings SET custom" + std::to_string(field) + "=" + std::to_string(c));
  // A list field whose root has no children separates two refusals: a root with children answers
  // HasSubItems, a childless one NotSupported.
  const std::int64_t emptyField = AddField("Empty", 2);
  const std::int64_t emptyRoot = Count("SELECT id FROM categories WHERE field=" + std::to_string(emptyField));
  const struct {
    const char* name;
    std::vector<std::int64_t> ids;
    std::int64_t inField;
    int code;
  } cases[] = {
      {"a leaf and one with a child", {c, a}, field, ResultCode::HasSubItems},
      {"a root with children", {root}, field, ResultCode::HasSubItems},
      {"a childless root", {emptyRoot}, emptyField, ResultCode::NotSupported},
      {"used by an entry", {c}, field, ResultCode::HasEntries},
      {"used, then unknown", {c, 999999}, field, ResultCode::NoSuchItem},
      {"another field's category", {x}, field, ResultCode::NoSuchItem},
  };
  // One count is enough for the whole loop, since none of the cases may delete a row. That
  // includes the lists where just one of the ids is at fault.
  const std::int64_t before = Count("SELECT COUNT(*) FROM categories");
  for (const auto& each : cases) {
    EXPECT_EQ(connection->DeleteCategories(each.ids, each.inField), each.code) << each.name;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM categories"), before) << each.name;
  }
  // An empty id list counts as success and deletes nothing.
  EXPECT_EQ(connection->DeleteCategories({}, field), 0);
  // b has to go first. As long as it exists, a has a child and is refused with HasSubItems, as in
  // the first case above.
  EXPECT_EQ(connection->DeleteCategories({b}, field), 0);
  EXPECT_EQ(connection->DeleteCategories({a}, field), 0);
  // The root and c remain.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM categories WHERE field=" + std::to_string(field)), 2);
}

TEST_F(CategoriesTest, CacheHasOneSlotPerEnabledListField) {
  const std::int64_t number = AddField("Number", 1);
  const std::int64_t disabled = AddField("Off", 2, false);
  // Gives the disabled field a category of its own, so that loading it by mistake would raise the
  // count of cached categories above 6.
  AddCategory(disabled, Count("SELECT id FROM categories WHERE field=" + std::to_string(disabled)), "hidden");
  connection->LoadBaseData();
  connection->LoadCategories();
  // The index is a position in categoryRoots, and -1 means that the field has no slot. The number
  // field and the disabled list field take up no position, so the two enabled list fields get 0
  // and 1.
  EXPECT_EQ(connection->GetCategoryRootIndex(field), 0);
  EXPECT_EQ(connection->GetCategoryRootIndex(otherField), 1);
  EXPECT_EQ(connection->GetCategoryRootIndex(number), -1);
  EXPECT_EQ(connection->GetCategoryRootIndex(disabled), -1);
  ASSERT_EQ(connection->categoryRoots.size(), 2u);
  EXPECT_EQ(connection->categoryRoots[0]->id, root);
  std::vector<Category*> below;
  // Collects the categories below the given one, depth first, without the starting category
  // itself.
  CollectCategorySubtree(*connection->categoryRoots[0], below);
  EXPECT_EQ(Ids(below), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(connection->categoryById.size(), 6u);  // two roots, a, b, c, x
  connection->ClearCategories();
  // The field still exists in the database; its index is gone because the slots were cleared.
  EXPECT_EQ(connection->GetCategoryRootIndex(field), -1);
  EXPECT_TRUE(connection->categoryCache.empty());
}

TEST_F(CategoriesTest, DamagedParentsAreLeftOutWhenLoading) {
  // Three kinds of damage are stored: a parent that does not exist, a parent in another field, and
  // a valid parent that is itself cut off from the root.
  const std::int64_t orphan = AddCategory(field, 999999, "orphan");
  const std::int64_t crossed = AddCategory(field, x, "crossed");
  AddCategory(field, orphan, "below the orphan");
  connection->LoadBaseData();
  connection->LoadCategories();
  EXPECT_EQ(connection->categoryById.at(orphan)->parent, nullptr);
  EXPECT_EQ(connection->categoryById.at(crossed)->parent, nullptr);
  // The broken link must be missing in both directions: crossed has no parent, and x does not list
  // it as a child.
  EXPECT_EQ(connection->categoryById.at(x)->children.size(), 0u);
  EXPECT_TRUE(log.Contains("has no parent 999999", LOG_ERROR));
  CategoryList list;
  connection->LoadFieldCategories(field, list);
  // The list holds what can be reached from the root. "Below the orphan" has an existing parent
  // but is still left out, because that parent leads nowhere.
  EXPECT_EQ(Ids(list.list), (std::vector<std::int64_t>{a, b, c}));
  // The map keeps the damaged rows too: the root, a, b and c plus the three added here.
  EXPECT_EQ(list.byId.size(), 7u);
}

}  // namespace
