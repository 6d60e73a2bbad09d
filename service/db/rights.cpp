// The rights model: bit implications and the current user's system rights.
#include "connection.h"

namespace {

// Each step adds `to` when `from` is present; the order makes whole chains follow.
struct Implication {
  std::int32_t from;
  std::int32_t to;
};
constexpr Implication kImplications[] = {
    {0x20, 0x10},    {0x10, 0x8},     {0x8, 0x4},      {0x4, 0x2},   {0x2, 0x1},  //
    {0x20, 0x100},   {0x100, 0x80},   {0x80, 0x40},                               //
    {0x800, 0x400},  {0x400, 0x200},                                              //
    {0x4000, 0x2000}, {0x2000, 0x1000},
};

}  // namespace

std::int32_t ExpandRights(std::int32_t rights) {
  for (const auto& step : kImplications) {
    if (rights & step.from) rights |= step.to;
  }
  return rights;
}

bool HasRights(std::int32_t granted, std::int32_t mask) { return (ExpandRights(granted) & mask) == mask; }

bool ContainsId(const std::vector<std::int64_t>& ids, std::int64_t id) {
  for (std::int64_t each : ids) {
    if (each == id) return true;
  }
  return false;
}

std::int32_t QuillbookDbConnection::GetSystemRights(std::int64_t part) {
  if (internal) return 0x4820;
  // Nobody taken the connection for: no rights (never those of an earlier holder).
  if (currentUser == nullptr) return 0;
  std::int32_t rights = 0;
  for (const AccessDef& grant : systemGrants) {
    if (!UserHasAccessor(*currentUser, grant.accessor)) continue;
    if (grant.target == part) rights |= grant.rights;
    if (grant.target == 1) {
      rights |= grant.rights;
      if (grant.rights & 0x20) rights |= 0x4800;
    }
  }
  return rights;
}

bool QuillbookDbConnection::HasSystemRight(std::int64_t part, std::int32_t mask) {
  return HasRights(GetSystemRights(part), mask);
}

void QuillbookDbConnection::RequireSystemRight(std::int64_t part, std::int32_t mask) {
  if (!HasSystemRight(part, mask)) throw EQuillbook(ResultCode::AccessDenied);
}
