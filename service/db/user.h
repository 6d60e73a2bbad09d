#pragma once
// A user of the system, and a page of the user list.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "paging.h"

struct User {
  std::int64_t id = -1;  // -1: none (not stored yet, or nobody logged in)
  std::string name;      // display name
  std::string usr;       // login name
  std::string pwd;       // stored password form (empty in lists)
  // Set by a writer that hands over a new `pwd` already hashed by
  // HashPassword (the user list import hashes before its transaction);
  // otherwise a new `pwd` is the password itself.
  bool pwdHashed = false;
  std::string email;
  bool enabled = false;
  bool notdel = false;  // the protected super administrator
  std::int64_t accessor = -1;
  std::int64_t manager = -1;
  std::string managerName;                   // full user list only
  std::string managerUsr;                    // full user list only
  std::vector<std::int64_t> groupAccessors;  // every group, direct or nested, once each (single-user load only)
};

// True when the accessor id is the user's own or one of its groups'.
inline bool UserHasAccessor(const User& user, std::int64_t accessor) {
  return user.accessor == accessor ||
         std::find(user.groupAccessors.begin(), user.groupAccessors.end(), accessor) != user.groupAccessors.end();
}

struct UserListData : PagingData {
  std::vector<std::unique_ptr<User>> items;  // appended by the list operations, never cleared by them
};
