/*
 * Picks which users a choice offers by the rights of the request's connection: the whole list
 * where both rights are held, the managed users otherwise.
 */
#include "service/web/user_choice.h"

#include "platform/http/html.h"
#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/db/user.h"
#include "service/web/web_request.h"

namespace {

// tell(message) runs when every user's entries may be read but not the
// user list itself.
template <typename Tell>
void ListInto(QuillbookDbConnection& db, UserListData& users, Tell tell) {
  if (!db.HasRootProjectRight(Right::ReadEntries)) {
    db.ListManagedUsers(users);
  } else if (db.HasSystemRight(SystemPart::UsersGroups, Right::Read)) {
    users.noPaging = true;
    db.ListUsers(users, true);
  } else {
    // The refusal is a message, not an end: the list is still filled, with the managed users.
    tell(Html::Literal("No read access to user list."));
    db.ListManagedUsers(users);
  }
}

}  // namespace

void ListChoosableUsers(WebRequest& request, UserListData& users) {
  ListInto(request.db, users, [&](const Html& message) { request.Message(WEBMSG_ERR, message); });
}
