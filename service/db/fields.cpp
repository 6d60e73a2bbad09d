// Custom entry fields: the field rows and their "custom" + id columns in the
// entries and in the last used values. The field lists themselves are loaded
// with the rest of the base data (base_data.cpp).
#include <string>

#include "acting_user.h"
#include "service/db/right_bits.h"
#include "connection.h"

namespace {

constexpr std::int64_t kFieldsPart = SystemPart::Fields;
constexpr std::int32_t kFieldsWrite = Right::Change;
constexpr std::int32_t kFieldsDelete = Right::Manage;

// The column of a field: built only from the id the database gave the field.
std::string FieldColumn(std::int64_t id) { return "custom" + std::to_string(id); }

// A field of any other kind would get a column that no reader understands.
bool IsValidField(const LogField& field) {
  return field.datatype >= 0 && field.datatype <= 2 && (field.spendingtype == 1 || field.spendingtype == 2);
}

}  // namespace

LogField QuillbookDbConnection::GetLogField(std::int64_t id) {
  for (const LogField& field : logFields) {
    if (field.id == id) return field;
  }
  LogField none;
  none.id = -1;
  none.datatype = -1;
  none.spendingtype = -1;
  return none;
}

void QuillbookDbConnection::RequireFieldsWriteRight() { RequireSystemRight(kFieldsPart, kFieldsWrite); }

int QuillbookDbConnection::InsertLogField(LogField& field) {
  std::int64_t newId = -1;
  const int result = RunWrite([&] {
    RequireFieldsWriteRight();
    if (!IsValidField(field)) throw EQuillbook(ResultCode::OtherError);
    Statement insert(*this,
                     "INSERT INTO logfields  (name,datatype,spendingtype,required,enabled)  VALUES "
                     "(?1,?2,?3,?4,?5) ");
    insert.BindText(1, field.name)
        .BindInt64(2, field.datatype)
        .BindInt64(3, field.spendingtype)
        .BindInt64(4, field.required ? 1 : 0)
        .BindInt64(5, field.enabled ? 1 : 0);
    insert.Execute();
    const std::int64_t id = LastInsertRowId();
    const std::string column = FieldColumn(id);
    const std::string type = field.datatype == 0 ? "TEXT" : "NUMERIC";
    AddColumn("spendings", column, type);
    AddColumn("useruse", column, type);
    if (field.datatype == FieldType::List) {
      Statement root(*this,
                     "INSERT INTO categories(field,name,supercat,enabled,manager)  VALUES(?1,?2,?3,?4,?5) ");
      root.BindInt64(1, id).BindText(2, "").BindInt64(3, 0).BindInt64(4, 1).BindInt64(5, ActingUserId(*this));
      root.Execute();
    }
    newId = id;
    return ResultCode::Ok;
  });
  // Only a committed insert reports its id.
  if (result == ResultCode::Ok) field.id = newId;
  return result;
}

int QuillbookDbConnection::UpdateLogField(const LogField& field) {
  return RunWrite([&] {
    RequireFieldsWriteRight();
    Statement update(*this, "UPDATE logfields  SET name=?2 , enabled=?3, required=?4  WHERE id=?1 ");
    update.BindInt64(1, field.id)
        .BindText(2, field.name)
        .BindInt64(3, field.enabled ? 1 : 0)
        .BindInt64(4, field.required ? 1 : 0);
    update.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::DeleteLogField(std::int64_t id) {
  return RunWrite([&] {
    RequireSystemRight(kFieldsPart, kFieldsDelete);
    const LogField field = GetLogField(id);
    // GetLogField answers an unknown id with id -1, so -1 itself is checked apart.
    if (id == -1 || field.id != id) throw EQuillbook(ResultCode::NoSuchItem);
    if (field.enabled) return ResultCode::OnlyWhenDisabled;
    Statement remove(*this, "DELETE FROM logfields  WHERE id=?1 ");
    remove.BindInt64(1, id);
    remove.Execute();
    DropColumn("spendings", FieldColumn(id));
    DropColumn("useruse", FieldColumn(id));
    if (field.datatype == FieldType::List) ExecOrThrow("DELETE FROM categories WHERE field=" + std::to_string(id));
    return ResultCode::Ok;
  });
}
