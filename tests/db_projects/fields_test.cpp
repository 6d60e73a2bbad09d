// Custom fields with their columns in spendings and useruse.
#include "projects_fixture.h"

namespace {

// Tests that a row in logfields and its column, named "custom" plus the field id, appear and
// disappear together in both spendings and useruse. The helpers ask SQLite for the real schema, so
// a test can compare it with what InsertLogField and DeleteLogField report. Tests that expect
// success use Insert; those that expect a refusal call the connection directly with a record from
// Field.
class FieldsTest : public ProjectsTest {
 protected:
  // Declared type of the column, "" when the table has none of that name.
  std::string ColumnType(const std::string& table, const std::string& column) {
    Statement info(*connection, "PRAGMA table_info(" + table + ")");
    std::string type;
    while (info.Step()) {
      if (info.ColumnText(1) == column) type = info.ColumnText(2);
    }
    return type;
  }
  std::vector<std::string> Indexes(const std::string& table) {
    // The fixed order lets two results be compared directly, before and after a deletion.
    Statement rows(*connection, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=? ORDER BY name");
    rows.BindText(1, table);
    std::vector<std::string> names;
    while (rows.Step()) names.push_back(rows.ColumnText(0));
    return names;
  }
  // The id -5 is a marker. A successful insert replaces it with the new id and a refused one must
  // leave it, which the tests check.
  LogField Field(const std::string& name, int datatype, std::int64_t spendingtype = 1, bool enabled = true) {
    LogField field;
    field.id = -5;
    field.name = name;
    field.datatype = datatype;
    field.spendingtype = spendingtype;
    field.enabled = enabled;
    return field;
  }
  // The field is passed by value, so the new id lands in this copy and has to be returned; the
  // caller's record keeps its -5.
  std::int64_t Insert(LogField field) {
    EXPECT_EQ(connection->InsertLogField(field), 0);
    return field.id;
  }
};

TEST_F(FieldsTest, InsertAddsTypedColumnsAndARootForListFields) {
  const struct {
    int datatype;
    const char* columnType;
  } cases[] = {{0, "TEXT"}, {1, "NUMERIC"}, {2, "NUMERIC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datatype);
    // Spendingtype 2 and the disabled state differ from the defaults of Field, so the query below
    // shows that the given values were stored.
    LogField field = Field("F" + std::to_string(c.datatype), c.datatype, 2, false);
    ASSERT_EQ(connection->InsertLogField(field), 0);
    // The id in the record must be that of the newest row, so the -5 it came with was not used.
    EXPECT_EQ(field.id, Count("SELECT MAX(id) FROM logfields"));
    const std::string column = "custom" + std::to_string(field.id);
    EXPECT_EQ(ColumnType("spendings", column), c.columnType);
    EXPECT_EQ(ColumnType("useruse", column), c.columnType);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM logfields WHERE enabled=0 AND spendingtype=2 AND datatype=" +
                    std::to_string(c.datatype) + " AND id=" + std::to_string(field.id)),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM categories WHERE field=" + std::to_string(field.id)), c.datatype == 2 ? 1 : 0);
  }
  // The last case had datatype 2, so the highest id belongs to the list field.
  const std::int64_t list = Count("SELECT MAX(id) FROM logfields");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM categories WHERE name='' AND supercat=0 AND enabled=1 AND manager=1 AND "
                  "costf=1 AND field=" +
                  std::to_string(list)),
            1);
}

TEST_F(FieldsTest, BadKindsAndMissingRightsAddNothing) {
  const std::int64_t fieldsAdmin = AddUser("fieldsadmin");
  Grant(3, 0x10, UserAccessor(fieldsAdmin));
  // A lambda, because the number of columns is needed before and after the refused inserts. An
  // added column without a logfields row would otherwise go unnoticed.
  const auto columns = [&] { return Count("SELECT COUNT(*) FROM pragma_table_info('spendings')"); };
  const std::int64_t before = columns();
  // Each case has one reason to fail: the bad kinds are tried by user 1, who has the rights, and
  // the missing right is tried with valid kinds.
  const struct {
    const char* name;
    std::int64_t actor;
    int datatype;
    std::int64_t spendingtype;
    int code;
  } cases[] = {
      {"datatype 3", 1, 3, 1, ResultCode::OtherError},
      {"datatype -1", 1, -1, 1, ResultCode::OtherError},
      {"spendingtype 0", 1, 0, 0, ResultCode::OtherError},
      {"spendingtype 3", 1, 0, 3, ResultCode::OtherError},
      {"no part-3 right", 2, 0, 1, ResultCode::AccessDenied},
  };
  for (const auto& c : cases) {
    ActAs(c.actor);
    LogField field = Field(c.name, c.datatype, c.spendingtype);
    EXPECT_EQ(connection->InsertLogField(field), c.code) << c.name;
    EXPECT_EQ(field.id, -5) << c.name;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logfields"), 0);
  EXPECT_EQ(columns(), before);

  // Part-3 0x10 adds and changes fields, deleting one takes 0x20.
  ActAs(fieldsAdmin);
  // Created disabled, because an enabled field cannot be deleted. That way the refusal for
  // fieldsadmin comes from the missing right, and user 1 can delete the field at the end without
  // another update.
  LogField field = Field("Mine", 0, 1, false);
  ASSERT_EQ(connection->InsertLogField(field), 0);
  EXPECT_EQ(connection->DeleteLogField(field.id), ResultCode::AccessDenied);
  field.name = "Renamed";
  field.required = true;
  EXPECT_EQ(connection->UpdateLogField(field), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logfields WHERE name='Renamed' AND required=1 AND enabled=0"), 1);
  ActAs(1);
  EXPECT_EQ(connection->DeleteLogField(field.id), 0);
}

TEST_F(FieldsTest, DeleteRemovesColumnsAndCategoriesAndKeepsIndexesAndRows) {
  const std::int64_t text = Insert(Field("Text", 0));
  const std::int64_t list = Insert(Field("List", 2));
  // Puts a category below the field's root, so the deletion has to remove more than the root row.
  Exec("INSERT INTO categories(field,supercat,name) VALUES(" + std::to_string(list) + ",(SELECT id FROM categories WHERE field=" +
       std::to_string(list) + "),'a')");
  const std::int64_t project = AddProject("P", Root());
  AddEntry(project, 1, 1);
  AddEntry(project, 2, 1);
  // One entry is left, and its id no longer starts the sequence. If the deletion of a column
  // numbered the rows anew, the stored id would change and the check at the end would fail.
  Exec("DELETE FROM spendings WHERE amount=1");  // a gap in the ids
  const std::int64_t entryId = Count("SELECT id FROM spendings");
  Exec("UPDATE spendings SET custom" + std::to_string(text) + "='kept'");
  Exec("INSERT INTO useruse(userid,project) VALUES(2," + std::to_string(project) + ")");
  const auto spendingsIndexes = Indexes("spendings");
  // Without at least one index the later comparison of the two lists would prove nothing.
  ASSERT_FALSE(spendingsIndexes.empty());

  // Still enabled: refused, nothing changed, and the connection is free for the next write.
  EXPECT_EQ(connection->DeleteLogField(list), ResultCode::OnlyWhenDisabled);
  // SQLite returns 0 here while a transaction is open, so a nonzero value means that the refusal
  // left none behind.
  EXPECT_NE(sqlite3_get_autocommit(connection->db), 0);
  EXPECT_EQ(ColumnType("spendings", "custom" + std::to_string(list)), "NUMERIC");
  // Zero and negative ids are treated like any unknown id.
  for (std::int64_t unknown : {std::int64_t{999999}, std::int64_t{-1}, std::int64_t{0}})
    EXPECT_EQ(connection->DeleteLogField(unknown), ResultCode::NoSuchItem) << unknown;

  LogField disable = connection->GetLogField(list);
  // Just the flag is changed in the record that was read, so the update writes the name back as it
  // was; the lookup below still expects "List".
  disable.enabled = false;
  ASSERT_EQ(connection->UpdateLogField(disable), 0);
  connection->LoadBaseData();
  EXPECT_EQ(connection->GetLogField(list).name, "List");  // disabled fields are found too
  ASSERT_EQ(connection->DeleteLogField(list), 0);

  const std::string column = "custom" + std::to_string(list);
  // An empty type means that the table no longer has the column.
  EXPECT_EQ(ColumnType("spendings", column), "");
  EXPECT_EQ(ColumnType("useruse", column), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logfields WHERE id=" + std::to_string(list)), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM categories WHERE field=" + std::to_string(list)), 0);
  EXPECT_EQ(Indexes("spendings"), spendingsIndexes);
  // The other field's column, the row ids and the key of useruse are as they were.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM spendings WHERE custom" + std::to_string(text) + "='kept' AND id=" +
                  std::to_string(entryId)),
            1);
  // The pk value is the 1-based position in the primary key and 0 for columns outside it.
  EXPECT_EQ(Count("SELECT pk FROM pragma_table_info('useruse') WHERE name='userid'"), 1);
  // The row for user 2 was inserted above with another project. This insert must fail, which shows
  // that the key on userid alone still works and not just that it is declared.
  EXPECT_NE(connection->Exec("INSERT INTO useruse(userid,project) VALUES(2,1)"), SQLITE_OK);
  connection->LoadBaseData();
  // An unknown id gives an empty record with datatype -1 and no error, so callers can tell it from
  // a text field, whose datatype is 0.
  EXPECT_EQ(connection->GetLogField(list).name, "");
  EXPECT_EQ(connection->GetLogField(list).datatype, -1);
}

// An update of an unknown id returns 0, whereas DeleteLogField answers NoSuchItem. Callers cannot
// learn from the result whether the field existed. The count shows that the update does not insert
// the field instead.
TEST_F(FieldsTest, UpdateOfAnUnknownFieldChangesNothing) {
  LogField ghost = Field("Ghost", 0);
  ghost.id = 4242;
  EXPECT_EQ(connection->UpdateLogField(ghost), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logfields"), 0);
}

}  // namespace
