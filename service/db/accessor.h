#pragma once
// One entry of the accessor list: a user or a group that can hold grants.
#include <cstdint>
#include <string>
#include <vector>

// Accessor::type.
namespace AccessorType {
constexpr int User = 1;
constexpr int Group = 2;
}  // namespace AccessorType

// The type column of the accessors table: written as 1 for users and groups
// alike and never read, so only the list above tells groups apart.
constexpr std::int64_t kAccessorRowType = 1;

struct Accessor {
  int type = AccessorType::User;
  std::string name;            // group name; user display name, or login name when that is empty
  std::int64_t accessor = -1;  // the accessor id
  std::int64_t userId = -1;    // -1 for a group
  std::int64_t groupId = -1;   // -1 for a user
  bool enabled = true;         // always true for a group
};

struct AccessorListData {
  std::vector<Accessor> items;
};
