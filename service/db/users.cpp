// Users: loading with the transitive groups, the lists, and the writes.
#include "common/password_hash.h"
#include "service/db/right_bits.h"
#include "connection.h"
#include "id_list.h"

namespace {

// A login name must be given and must not belong to another user.
void CheckLoginName(QuillbookDbConnection& connection, const User& user) {
  // The user's own row is left out of the count, so an update may keep its login name.
  // InsertUserRows passes the id -1 of an unsaved user, which makes every stored owner of the name
  // count.
  bool taken = false;
  if (!user.usr.empty()) {
    Statement query(connection, "SELECT COUNT(id) FROM users WHERE usr=?1 AND id<>?2");
    query.BindText(1, user.usr).BindInt64(2, user.id);
    taken = query.Step() && query.ColumnInt64(0) > 0;
  }
  if (user.usr.empty() || taken) {
    connection.Log(LOG_USER, user.usr.empty() ? std::string("A user needs a login name")
                                              : "The login name is already taken: " + user.usr);
    throw EQuillbook(ResultCode::OtherError);
  }
}

// Keeps the manager column pointing at a stored row: ListUsers joins each user with its manager
// and would silently drop a user whose manager is gone.
void RequireExistingUser(QuillbookDbConnection& connection, std::int64_t userId) {
  if (connection.QueryInt64("SELECT COUNT(id) FROM users WHERE id=" + std::to_string(userId)) == 0)
    throw EQuillbook(ResultCode::NoSuchItem);
}

// A row of the user lists: id,usr,name,email,accessor,enabled,manager,notdel
// in columns 0 to 7.
std::unique_ptr<User> ListedUser(const Statement& query) {
  auto user = std::make_unique<User>();
  user->id = query.ColumnInt64(0);
  user->usr = query.ColumnText(1);
  user->name = query.ColumnText(2);
  user->email = query.ColumnText(3);
  user->accessor = query.ColumnInt64(4);
  user->enabled = query.ColumnInt64(5) != 0;
  user->manager = query.ColumnInt64(6);
  user->notdel = query.ColumnInt64(7) != 0;
  return user;
}

// The stored form of a new password: the hash, made here unless the caller
// says it made it. A password typed into a form is hashed whatever it looks
// like: a copy of another account's stored hash is only a password.
std::string StoredPassword(const User& user) {
  // The flag alone is not enough: a value marked as hashed that does not have the form of a hash
  // is hashed all the same, so plain text never reaches the table this way.
  return user.pwdHashed && IsPasswordHash(user.pwd) ? user.pwd : HashPassword(user.pwd);
}

}  // namespace

// An id of -1 selects the search by login name, any other id wins over the name. When no row
// matches, the user is left as it was handed in; otherwise all columns read here replace its
// fields, the stored password form included.
bool QuillbookDbConnection::LoadUser(User& user) {
  const bool byId = user.id != -1;
  Statement query(*this, std::string("SELECT id,usr,pwd,name,accessor,manager,email,enabled,notdel FROM users") +
                             (byId ? " WHERE id=?" : " WHERE usr=?"));
  if (byId)
    query.BindInt64(1, user.id);
  else
    query.BindText(1, user.usr);
  if (!query.Step()) return false;
  user.id = query.ColumnInt64(0);
  user.usr = query.ColumnText(1);
  user.pwd = query.ColumnText(2);
  user.name = query.ColumnText(3);
  user.accessor = query.ColumnInt64(4);
  user.manager = query.ColumnInt64(5);
  user.email = query.ColumnText(6);
  user.enabled = query.ColumnInt64(7) != 0;
  user.notdel = query.ColumnInt64(8) != 0;

  // Needs the accessor read above: memberships hang on accessor ids, not on user ids.
  user.groupAccessors = GroupsOf(user.accessor);
  return true;
}

std::vector<std::int64_t> QuillbookDbConnection::GroupsOf(std::int64_t accessor) {
  // Suppose accessor 10 is in group 20, 20 in 30, and 30 in 20 again. The list grows to 20, then
  // to 20, 30; asking 30 yields 20, which is already there, and the walk ends. The loop goes by
  // index because AddGroupsOf appends to the vector being walked, which may move its elements.
  std::vector<std::int64_t> groups;
  AddGroupsOf(groups, accessor);
  // Breadth first over the groups found so far; each group is asked once,
  // so groups that are members of each other end the walk too.
  for (std::size_t next = 0; next < groups.size(); ++next) AddGroupsOf(groups, groups[next]);
  return groups;
}

// Finds direct memberships only; GroupsOf calls it again for each group found. The check against
// the shared list is what keeps groups unique and lets circular memberships come to an end.
void QuillbookDbConnection::AddGroupsOf(std::vector<std::int64_t>& groups, std::int64_t accessor) {
  Statement query(*this, "SELECT groupacc FROM groupmembers WHERE memberacc=?");
  query.BindInt64(1, accessor);
  while (query.Step()) {
    const std::int64_t group = query.ColumnInt64(0);
    if (!ContainsId(groups, group)) groups.push_back(group);
  }
}

int QuillbookDbConnection::TryLoadUser(User& user, bool& found) {
  // Reset first, so a load that throws leaves it false. A missing user is no error: it shows in
  // found, not in the result code.
  found = false;
  return RunTry([&] { found = LoadUser(user); });
}

QuillbookDbConnection::PasswordCheck QuillbookDbConnection::CheckUserPassword(const User& user,
                                                                             const std::string& password) {
  // Works on the password form already loaded into user and touches no database; storing a renewed
  // hash is left to KeepPasswordCheck. The new hash is made only after a match, since only then is
  // the given password known to belong to the account.
  PasswordCheck check;
  bool needsRehash = false;
  check.matches = VerifyPassword(password, user.pwd, &needsRehash);
  if (check.matches && needsRehash) check.newHash = HashPassword(password);
  return check;
}

bool QuillbookDbConnection::KeepPasswordCheck(User& user, const PasswordCheck& check) {
  if (!check.matches) return false;
  if (!check.newHash.empty()) {
    try {
      Statement update(*this, "UPDATE users SET pwd=?1 WHERE id=?2");
      update.BindText(1, check.newHash).BindInt64(2, user.id).Execute();
      // Changed only after the update went through, so the user in memory does not get ahead of
      // its row when the write throws.
      user.pwd = check.newHash;
    } catch (const EDatabase&) {
      // The login itself stands; the hash is stored at a later login.
      LogDbError();
    }
  }
  return true;
}

bool QuillbookDbConnection::VerifyUserPassword(User& user, const std::string& password) {
  return KeepPasswordCheck(user, CheckUserPassword(user, password));
}

bool QuillbookDbConnection::IsManagerOf(std::int64_t userId) {
  const std::int64_t me = currentUser ? currentUser->id : -1;
  return QueryInt64("SELECT COUNT(usr) FROM users WHERE manager=" + std::to_string(me) +
                    " AND id=" + std::to_string(userId)) != 0;
}

// Shares the query of ListManagedUsers, so both agree on who counts as managed; disabled users do
// too.
bool QuillbookDbConnection::ManagesAnyUser() {
  UserListData list;
  ListManagedUsers(list);
  return !list.items.empty();
}

// Asks for no system right, as it shows only the current user's own people. Paging is not applied:
// start and pageSize are ignored and total is the full count.
void QuillbookDbConnection::ListManagedUsers(UserListData& list) {
  list.total = 0;
  list.more = false;
  const std::int64_t me = currentUser ? currentUser->id : -1;
  Statement query(*this,
                  "SELECT u1.id,u1.usr,u1.name,u1.email,u1.accessor,u1.enabled,u1.manager,u1.notdel FROM users AS u1"
                  " WHERE u1.manager=" + std::to_string(me) + " ORDER BY u1.usr ");
  while (query.Step()) {
    ++list.total;
    list.items.push_back(ListedUser(query));
  }
}

void QuillbookDbConnection::ListUsers(UserListData& list, bool enabledOnly) {
  RequireSystemRight(SystemPart::UsersGroups, Right::Read);
  list.total = 0;
  list.more = false;
  // 64-bit, so no page size can overflow the limit.
  const std::int64_t pageSize = list.pageSize;
  const std::int64_t limit = pageSize * 10;
  std::int64_t taken = 0;
  // Columns 0 to 7 must keep the order ListedUser reads; the manager's name and login follow as 8
  // and 9.
  Statement query(*this, std::string("SELECT u1.id,u1.usr,u1.name,u1.email,u1.accessor,u1.enabled,u1.manager,u1.notdel,"
                                     "u2.name,u2.usr ") +
                             " FROM users AS u1 " + " INNER JOIN users AS u2 ON u1.manager=u2.id" +
                             (enabledOnly ? " WHERE u1.enabled=1" : "") + " ORDER BY u1.usr ");
  // With start 40 and a page size of 20, rows 1 to 40 are skipped, 41 to 60 are kept and 61 to 240
  // are only counted. Row 241 sets more and ends the loop, so total is then 241, a lower bound and
  // not the number of users. Without paging every row is kept.
  while (query.Step()) {
    ++list.total;
    if (!list.noPaging) {
      if (list.total - 1 < list.start) continue;
      ++taken;
      if (taken > limit) {
        list.more = true;
        break;
      }
      if (taken > pageSize) continue;
    }
    auto user = ListedUser(query);
    user->managerName = query.ColumnText(8);
    user->managerUsr = query.ColumnText(9);
    list.items.push_back(std::move(user));
  }
}

int QuillbookDbConnection::TryListUsers(UserListData& list, bool enabledOnly) {
  return RunTry([&] { ListUsers(list, enabledOnly); });
}

// Fills in user as it goes: accessor, an empty name, and id. Nothing written here is taken back
// when a later step throws; that is left to the caller.
void QuillbookDbConnection::InsertUserRows(User& user, const std::vector<std::int64_t>& groupIds) {
  RequireSystemRight(SystemPart::UsersGroups, Right::AddUsers);
  const std::int64_t unsaved = -1;
  // The check runs on a copy without an id, so an id left in user cannot exempt a stored row from
  // the search for the same login name.
  User probe = user;
  probe.id = unsaved;
  CheckLoginName(*this, probe);
  RequireExistingUser(*this, user.manager);

  // The accessor row comes first because the user row stores its id, which has to be fetched
  // before the next insert changes the last row id.
  Statement accessor(*this, "INSERT INTO accessors(type)  VALUES(?) ");
  accessor.BindInt64(1, kAccessorRowType).Execute();
  user.accessor = LastInsertRowId();
  if (user.name.empty()) user.name = user.usr;
  Statement insert(*this,
                   "INSERT INTO users(accessor,name,usr,pwd,manager,email,enabled,notdel)  VALUES(?,?,?,?,?,?,?,?) ");
  // An empty password is stored as empty text, not as the hash of an empty password. The
  // protection flag is bound as 0 whatever user.notdel says, so no insert makes a protected user.
  insert.BindInt64(1, user.accessor)
      .BindText(2, user.name)
      .BindText(3, user.usr)
      .BindText(4, user.pwd.empty() ? std::string() : StoredPassword(user))
      .BindInt64(5, user.manager)
      .BindText(6, user.email)
      .BindInt64(7, user.enabled ? 1 : 0)
      .BindInt64(8, 0)
      .Execute();
  user.id = LastInsertRowId();

  // Groups take accessor ids as members, so this has to wait until user.accessor is set.
  for (std::int64_t groupId : groupIds) {
    GroupMemberData members;
    members.members.push_back(user.accessor);
    InsertGroupMemberRows(groupId, members);
  }
}

int QuillbookDbConnection::InsertUser(User& user, const std::vector<std::int64_t>& groupIds) {
  return RunWrite([&] {
    InsertUserRows(user, groupIds);
    return ResultCode::Ok;
  });
}

void QuillbookDbConnection::UpdateUserRow(User& user) {
  // Beyond the rights, this reports a missing user and copies the stored accessor into user. An
  // internal connection is let through before either happens.
  const int allowed = MayUpdateUser(user);
  if (allowed != ResultCode::Ok) throw EQuillbook(allowed);
  CheckLoginName(*this, user);
  RequireExistingUser(*this, user.manager);
  // An empty password means that the stored one stays, so an update cannot clear a password.
  const bool newPassword = !user.pwd.empty();
  Statement update(*this, std::string("UPDATE users SET  name=? , usr=?, email=?, enabled=?, manager=? ") +
                              (newPassword ? ", pwd=? " : "") + " WHERE id=?");
  update.BindText(1, user.name)
      .BindText(2, user.usr)
      .BindText(3, user.email)
      .BindInt64(4, user.enabled ? 1 : 0)
      .BindInt64(5, user.manager);
  if (newPassword) update.BindText(6, StoredPassword(user));
  // The optional password takes parameter 6 and pushes the id to 7; without it the id is 6.
  update.BindInt64(newPassword ? 7 : 6, user.id).Execute();
  // Noted after the row is written, so an update that throws adds nothing to the list.
  if (newPassword) changedPasswords.push_back(user.id);
}

std::vector<std::int64_t> QuillbookDbConnection::TakeChangedPasswords() {
  // The swap empties the member, so each noted change is handed out once. An id appears twice if
  // its password was changed twice since the last call.
  std::vector<std::int64_t> taken;
  taken.swap(changedPasswords);
  return taken;
}

int QuillbookDbConnection::UpdateUser(User& user) {
  return RunWrite([&] {
    UpdateUserRow(user);
    return ResultCode::Ok;
  });
}

// The given groups are the whole wanted set, not additions. If the user is in accessors 20 and 30
// and the groups stand for 30 and 40, then 20 is deleted, 30 stays and 40 is added. The accessor
// is taken from user as it is, so the user must have been loaded before.
int QuillbookDbConnection::SetUserGroups(User& user, const std::vector<std::int64_t>& groupIds) {
  return RunWrite([&] {
    RequireSystemRight(SystemPart::UsersGroups, Right::Change);
    // Memberships that stay are left in place: only added ones are checked
    // as additions (a group above the actor's rights stays untouched).
    std::vector<std::int64_t> kept;
    // Group ids are translated because groupmembers holds accessors. Doing all of them before the
    // delete means an unknown group fails while the memberships are still untouched.
    for (std::int64_t groupId : groupIds) {
      Statement group(*this, "SELECT accessor FROM groups WHERE id=?1");
      group.BindInt64(1, groupId);
      if (!group.Step()) throw EQuillbook(ResultCode::NoSuchItem);
      kept.push_back(group.ColumnInt64(0));
    }
    ExecOrThrow(std::string("DELETE FROM groupmembers WHERE memberacc=") + std::to_string(user.accessor) +
                " AND groupacc NOT IN (" + JoinIds(kept) + ")");
    // Runs over the kept groups as well, so InsertGroupMemberRows has to cope with a membership
    // that already exists.
    for (std::int64_t groupId : groupIds) {
      GroupMemberData members;
      members.members.push_back(user.accessor);
      InsertGroupMemberRows(groupId, members);
    }
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::DeleteUsers(const std::vector<std::int64_t>& ids) {
  return RunWrite([&] {
    // Every id is checked before the first row changes. An id given twice passes here, but its
    // second turn in the loop below finds no row and ends in NoSuchItem.
    const int allowed = MayDeleteUsers(ids);
    if (allowed != ResultCode::Ok) throw EQuillbook(allowed);
    const std::string su = std::to_string(GetUndeletableUserId());
    for (std::int64_t id : ids) {
      User user;
      user.id = id;
      // Loaded again for the accessor, which the check does not hand back; on an internal
      // connection this is also the first test that the user exists.
      if (!LoadUser(user)) throw EQuillbook(ResultCode::NoSuchItem);
      const std::string userId = std::to_string(id);
      const std::string accessor = std::to_string(user.accessor);
      // A fixed system grant belongs to the system, not to the user.
      if (QueryInt64("SELECT COUNT(id) FROM sysaccess WHERE notdel=1 AND accessor=" + accessor) > 0)
        throw EQuillbook(ResultCode::Protected);
      // Whatever the user managed passes to the protected user before the row goes, so no manager
      // column is left pointing at a deleted id. Managers are matched by user id, grants and
      // memberships below by accessor.
      ExecOrThrow("UPDATE projects SET manager=" + su + " WHERE manager=" + userId);
      ExecOrThrow("UPDATE categories SET manager=" + su + " WHERE manager=" + userId);
      ExecOrThrow("UPDATE groups SET manager=" + su + " WHERE manager=" + userId);
      ExecOrThrow("UPDATE users SET manager=" + su + " WHERE manager=" + userId);
      ExecOrThrow(std::string("DELETE FROM projectaccess WHERE accessor=") + accessor);
      ExecOrThrow(std::string("DELETE FROM sysaccess WHERE accessor=") + accessor);
      ExecOrThrow(std::string("DELETE FROM groupmembers WHERE memberacc=") + accessor);
      ExecOrThrow(std::string("DELETE FROM accessors WHERE id=") + accessor);
      ExecOrThrow("DELETE FROM users WHERE id=" + userId);
    }
    return ResultCode::Ok;
  });
}

// Counts on a single protected user; neither InsertUserRows nor UpdateUserRow can add another, as
// one stores 0 and the other leaves the column alone.
std::int64_t QuillbookDbConnection::GetUndeletableUserId() { return QueryInt64("SELECT id FROM users WHERE notdel=1"); }
