#pragma once
// Groups, their memberships and members.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Group {
  std::int64_t id = -1;
  std::string name;
  std::int64_t accessor = -1;
  std::int64_t manager = -1;
  std::string managerName;  // group list only; the login name when the display name is empty
};

struct GroupListData {
  std::vector<std::unique_ptr<Group>> items;
};

struct GroupMembership {
  std::int64_t groupacc = -1;   // the group's accessor id
  std::int64_t memberacc = -1;  // the member's accessor id (user or group)
};

struct GroupMembershipList {
  std::vector<GroupMembership> items;
};

struct GroupMemberData {
  std::vector<std::int64_t> members;  // member accessor ids
};
