// The rights checks of user writes, and the comparison of two users' system rights.
#include "acting_user.h"
#include "connection.h"
#include "service/db/right_bits.h"

namespace {

// The system rights the grants give to another user than the current one.
std::int32_t SystemRightsOf(QuillbookDbConnection& connection, const User& user, std::int64_t part) {
  ActingUserScope scope(connection, user);
  return connection.GetSystemRights(part);
}

}  // namespace

bool QuillbookDbConnection::OutranksCurrentUser(const User& user) {
  if (internal) return false;
  for (std::int64_t part = 1; part <= 4; ++part) {
    const std::int32_t theirs = ExpandRights(SystemRightsOf(*this, user, part));
    const std::int32_t mine = ExpandRights(GetSystemRights(part));
    if ((theirs & ~mine) != 0) return true;
  }
  return false;
}

int QuillbookDbConnection::MayUpdateUser(User& user) {
  if (internal) return ResultCode::Ok;
  User stored;
  stored.id = user.id;
  if (!LoadUser(stored)) return ResultCode::NoSuchItem;
  user.accessor = stored.accessor;
  if (stored.notdel && !user.enabled) return ResultCode::Protected;
  const bool mayEditUsers = HasSystemRight(SystemPart::UsersGroups, Right::Change);
  const bool isManager = currentUser != nullptr && currentUser->id == stored.manager;
  if (!mayEditUsers && !isManager) return ResultCode::AccessDenied;
  // The keys to an account (password, login, manager) of the protected user
  // or of someone holding rights the actor lacks stay with administrators
  // and the user itself; anything else would hand the actor those rights.
  const bool keysChange = !user.pwd.empty() || user.usr != stored.usr || user.manager != stored.manager;
  const bool isSelf = currentUser != nullptr && currentUser->id == stored.id;
  if (keysChange && !isSelf && !HasSystemRight(SystemPart::System, Right::Manage) && (stored.notdel || OutranksCurrentUser(stored)))
    return ResultCode::AccessDenied;
  return ResultCode::Ok;
}

int QuillbookDbConnection::MayDeleteUsers(const std::vector<std::int64_t>& ids) {
  if (internal) return ResultCode::Ok;
  const bool mayDeleteAny = HasSystemRight(SystemPart::UsersGroups, Right::Manage);
  for (std::int64_t id : ids) {
    User stored;
    stored.id = id;
    if (!LoadUser(stored)) return ResultCode::NoSuchItem;
    const bool isManager = currentUser != nullptr && currentUser->id == stored.manager;
    if (!isManager && !mayDeleteAny) return ResultCode::AccessDenied;
    if (stored.notdel) return ResultCode::Protected;
    if (QueryInt64("select count(id) from spendings where user=" + std::to_string(id)) > 0)
      return ResultCode::HasEntries;
  }
  return ResultCode::Ok;
}
