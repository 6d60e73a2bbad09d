#include "service/web/user_choice.h"

#include "platform/http/html.h"
#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/db/user.h"
#include "service/runtime/request_data.h"

void ListChoosableUsers(TRequestData& data, UserListData& users) {
  QuillbookDbConnection& db = *data.dbConnection;
  if (!db.HasRootProjectRight(Right::ReadEntries)) {
    db.ListManagedUsers(users);
  } else if (db.HasSystemRight(SystemPart::UsersGroups, Right::Read)) {
    users.noPaging = true;
    db.ListUsers(users, true);
  } else {
    data.AddMessage(WEBMSG_ERR, Html::Literal("No read access to user list."));
    db.ListManagedUsers(users);
  }
}
