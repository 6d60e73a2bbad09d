// The per-connection caches that every request and write transaction reloads.
#include "connection.h"

void QuillbookDbConnection::ClearCaches() {
  ClearProjectCache();
  ClearCategories();
  enabledLogFields.clear();
  logFields.clear();
  systemGrants.clear();
  configs.clear();
}

// Projects and categories are not loaded here. LoadCategories builds its roots from
// enabledLogFields, so it must run after this.
void QuillbookDbConnection::LoadBaseData() {
  LoadSysAccess();
  LoadLogFields();
  LoadConfigs();
}

void QuillbookDbConnection::LoadLogFields() {
  enabledLogFields.clear();
  logFields.clear();
  Statement statement(*this, "SELECT id,name,datatype,spendingtype,enabled,required FROM logfields ");
  while (statement.Step()) {
    LogField field;
    field.id = statement.ColumnInt64(0);
    field.name = statement.ColumnText(1);
    field.datatype = statement.ColumnInt(2);
    field.spendingtype = statement.ColumnInt64(3);
    field.enabled = statement.ColumnInt64(4) != 0;
    field.required = statement.ColumnInt64(5) != 0;
    // An enabled field is stored twice, as separate copies: changing one does not reach the other.
    // A disabled field is in logFields only.
    if (field.enabled) enabledLogFields.push_back(field);
    logFields.push_back(field);
  }
}
