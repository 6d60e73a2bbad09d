#pragma once
// The id of the user a connection acts for, as written into the rows that
// record who made or changed them.
#include <cstdint>

#include "connection.h"

// Without a current user nobody can be recorded as author or manager: the
// write is refused like any other write without rights.
inline std::int64_t ActingUserId(const QuillbookDbConnection& connection) {
  if (connection.currentUser == nullptr) throw EQuillbook(ResultCode::AccessDenied);
  return connection.currentUser->id;
}

// Lets the connection's rights checks answer for another user (or a group
// dressed as one) for the scope's lifetime; the actor is back afterwards
// whatever happens.
class ActingUserScope {
 public:
  ActingUserScope(QuillbookDbConnection& connection, const User& user)
      : connection_(connection), actor_(connection.currentUser) {
    connection_.currentUser = const_cast<User*>(&user);  // only read while the scope lasts
  }
  ~ActingUserScope() { connection_.currentUser = actor_; }
  ActingUserScope(const ActingUserScope&) = delete;
  ActingUserScope& operator=(const ActingUserScope&) = delete;

 private:
  QuillbookDbConnection& connection_;
  User* actor_;
};
