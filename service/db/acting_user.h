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
