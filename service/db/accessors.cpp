// The accessor list: every group, then every user, as receivers of grants.
#include "connection.h"
#include "service/db/right_bits.h"

// Without the read right the list comes back as it was passed in, with no exception. Rows are
// appended, so entries already in the list stay in front. Neither query has an ORDER BY, so the
// order within the groups and within the users is not fixed.
void QuillbookDbConnection::ListAccessors(AccessorListData& list) {
  if (!HasSystemRight(SystemPart::UsersGroups, Right::Read)) return;
  {
    Statement groups(*this, "SELECT accessor,name,id FROM groups ");
    while (groups.Step()) {
      Accessor entry;
      entry.type = AccessorType::Group;
      entry.name = groups.ColumnText(1);
      entry.accessor = groups.ColumnInt64(0);
      entry.userId = -1;
      entry.groupId = groups.ColumnInt64(2);
      entry.enabled = true;
      list.items.push_back(entry);
    }
  }
  Statement users(*this, "SELECT usr,name,accessor,id,enabled FROM users ");
  while (users.Step()) {
    Accessor entry;
    entry.type = AccessorType::User;
    entry.name = users.ColumnText(1);
    if (entry.name.empty()) entry.name = users.ColumnText(0);
    entry.accessor = users.ColumnInt64(2);
    entry.userId = users.ColumnInt64(3);
    entry.groupId = -1;
    // Disabled users are listed too, marked only by this flag.
    entry.enabled = users.ColumnInt64(4) != 0;
    list.items.push_back(entry);
  }
}
