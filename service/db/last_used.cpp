// The last used values: the project and custom values of a user's latest
// booking, which the entry pages preset for the next new entry.
#include "connection.h"

void QuillbookDbConnection::SaveLastUsedValuesRows(const Spending& spending, const std::vector<LogField>& fields) {
  // The values belong to whoever books, also when booking for another user.
  const std::int64_t me = currentUser ? currentUser->id : -1;
  const std::int64_t rows = QueryInt64("SELECT COUNT(userid) FROM useruse WHERE userid=" + std::to_string(me) + ";");
  std::string sql;
  if (rows == 0) {
    sql = "INSERT INTO useruse (userid,project";
    for (const LogField& field : fields) sql += ",custom" + std::to_string(field.id);
    sql += ") VALUES(?,?";
    for (std::size_t i = 0; i < fields.size(); ++i) sql += ",?";
    sql += ") ";
  } else {
    sql = "UPDATE useruse SET userid=?,project=?";
    for (const LogField& field : fields) sql += ",custom" + std::to_string(field.id) + "=?";
    // Only the booking user's row: every other user keeps its own values.
    sql += " WHERE userid=?";
  }
  Statement write(*this, sql);
  write.BindInt64(1, me).BindInt64(2, spending.projectId);
  BindCustomValues(write, 3, spending.customs, fields);
  if (rows != 0) write.BindInt64(3 + static_cast<int>(fields.size()), me);
  write.Execute();
}

void QuillbookDbConnection::LoadLastUsedValues(Spending& spending) {
  std::vector<LogField> categoryFields;
  for (const LogField& field : SelectedLogFields(spending.spendingtype))
    if (field.datatype == FieldType::List) categoryFields.push_back(field);
  std::string sql = "SELECT project";
  for (const LogField& field : categoryFields) sql += ",custom" + std::to_string(field.id);
  sql += " FROM useruse WHERE userid=?";
  Statement query(*this, sql);
  query.BindInt64(1, currentUser ? currentUser->id : -1);
  if (!query.Step()) {
    spending.projectId = 0;
    return;
  }
  spending.projectId = query.ColumnInt64(0);
  for (std::size_t k = 0; k < categoryFields.size(); ++k) {
    LogFieldData value;
    value.id = query.ColumnInt64(static_cast<int>(k) + 1);
    spending.customs.push_back(std::move(value));
  }
}
