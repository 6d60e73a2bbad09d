#pragma once
// One entry of the accessor list: a user or a group that can hold grants.
#include <cstdint>
#include <string>
#include <vector>

struct Accessor {
  int type = 1;                // 1 a user, 2 a group
  std::string name;            // group name; user display name, or login name when that is empty
  std::int64_t accessor = -1;  // the accessor id
  std::int64_t userId = -1;    // -1 for a group
  std::int64_t groupId = -1;   // -1 for a user
  bool enabled = true;         // always true for a group
};

struct AccessorListData {
  std::vector<Accessor> items;
};
