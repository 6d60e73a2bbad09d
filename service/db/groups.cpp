// Groups, their members and the group rights.
#include "acting_user.h"
#include "service/db/right_bits.h"
#include "connection.h"

namespace {

// The group named by id, loaded for the current user (unloaded without
// Right::Read on SystemPart::UsersGroups, which leaves only the system rights to decide).
Group GroupById(QuillbookDbConnection& connection, std::int64_t groupId) {
  Group group;
  // LoadGroup finds the row by this id. Where it returns without reading, manager stays -1, so
  // GetGroupRights has no manager to match.
  group.id = groupId;
  connection.LoadGroup(group);
  return group;
}

// Judges by GetGroupRights, so the group's manager passes a Manage check without a system grant
// for it.
void RequireGroupRight(QuillbookDbConnection& connection, const Group& group, std::int32_t mask) {
  if (!HasRights(connection.GetGroupRights(group), mask)) throw EQuillbook(ResultCode::AccessDenied);
}

// A member of the group also becomes a member of every group that holds
// it, directly or nested; true when the grants of all of them together give
// some system right, or some right on a project, that the current user lacks.
bool GroupOutranksCurrentUser(QuillbookDbConnection& connection, const Group& group) {
  User holder;
  holder.accessor = group.accessor;
  holder.groupAccessors = connection.GroupsOf(group.accessor);
  if (connection.OutranksCurrentUser(holder)) return true;
  if (connection.rootProject == nullptr) connection.LoadProjects(false);
  for (const auto& project : connection.projectCache) {
    std::int32_t theirs = 0;
    {
      // The scope covers this one call: it must end before the comparison below, which asks for
      // the current user's own rights.
      ActingUserScope scope(connection, holder);
      theirs = ExpandRights(connection.GetProjectRights(*project));
    }
    // Keeps the bits that the group gives and the user lacks: theirs 0b011 against an own 0b001
    // leaves 0b010, so the group outranks the user. One such project is enough.
    if ((theirs & ~ExpandRights(connection.GetProjectRights(*project))) != 0) return true;
  }
  return false;
}

}  // namespace

// Being the manager adds Manage for this one group, on top of the system rights. The answer
// depends on group.manager, so pass a group read from the database, not one filled in by a caller.
std::int32_t QuillbookDbConnection::GetGroupRights(const Group& group) {
  std::int32_t rights = GetSystemRights(SystemPart::UsersGroups);
  if (currentUser != nullptr && group.manager == currentUser->id) rights |= Right::Manage;
  return rights;
}

void QuillbookDbConnection::RequireGroupManage(const Group& group) { RequireGroupRight(*this, group, Right::Manage); }

void QuillbookDbConnection::ListGroups(GroupListData& list) {
  RequireSystemRight(SystemPart::UsersGroups, Right::Read);
  // The inner join leaves out a group whose manager has no row in users; SetGroupManager checks
  // for that row before it writes.
  Statement query(*this, std::string("SELECT groups.accessor,groups.name,groups.id,groups.manager,users.name,users.usr "
                                     "FROM groups ") +
                             " INNER JOIN users ON groups.manager=users.id");
  while (query.Step()) {
    auto group = std::make_unique<Group>();
    group->accessor = query.ColumnInt64(0);
    group->name = query.ColumnText(1);
    group->id = query.ColumnInt64(2);
    group->manager = query.ColumnInt64(3);
    group->managerName = query.ColumnText(4);
    if (group->managerName.empty()) group->managerName = query.ColumnText(5);
    list.items.push_back(std::move(group));
  }
}

// Only the name is taken from the group passed in, and nothing is written back to it, the new id
// included.
int QuillbookDbConnection::InsertGroup(Group& group) {
  return RunWrite([&] {
    RequireSystemRight(SystemPart::UsersGroups, Right::AddUsers);
    Statement accessor(*this, "INSERT INTO accessors(type)  VALUES(?) ");
    accessor.BindInt64(1, kAccessorRowType).Execute();
    // Must be read before the next insert, after which the last row id is that of the groups row.
    const std::int64_t accessorId = LastInsertRowId();
    Statement insert(*this, "INSERT INTO groups(name,accessor,manager)  VALUES(?,?,?) ");
    // The creator becomes the manager, and so gets Manage on the group through GetGroupRights.
    insert.BindText(1, group.name).BindInt64(2, accessorId).BindInt64(3, ActingUserId(*this)).Execute();
    return ResultCode::Ok;
  });
}

// Without the read right the group is left as it came and nothing is thrown; an unknown id is
// reported only to a user who may read groups.
void QuillbookDbConnection::LoadGroup(Group& group) {
  if (!HasSystemRight(SystemPart::UsersGroups, Right::Read)) return;
  Statement query(*this, "SELECT accessor,name,id,manager FROM groups WHERE id=? ");
  query.BindInt64(1, group.id);
  if (!query.Step()) throw EQuillbook(ResultCode::NoSuchItem);
  group.accessor = query.ColumnInt64(0);
  group.name = query.ColumnText(1);
  group.id = query.ColumnInt64(2);
  group.manager = query.ColumnInt64(3);
}

void QuillbookDbConnection::ListGroupMemberships(GroupMembershipList& list) {
  RequireSystemRight(SystemPart::UsersGroups, Right::Read);
  Statement query(*this, "SELECT groupacc,memberacc FROM groupmembers ");
  while (query.Step()) list.items.push_back(GroupMembership{query.ColumnInt64(0), query.ColumnInt64(1)});
}

void QuillbookDbConnection::ListGroupMembers(const Group& group, GroupMemberData& data) {
  RequireSystemRight(SystemPart::UsersGroups, Right::Read);
  // The list is replaced, while ListGroups and ListGroupMemberships append to theirs.
  data.members.clear();
  Statement query(*this, "SELECT memberacc FROM groupmembers WHERE groupacc=?");
  // Members are found by the group's accessor, not its id, so the caller must have that filled in.
  query.BindInt64(1, group.accessor);
  while (query.Step()) data.members.push_back(query.ColumnInt64(0));
}

int QuillbookDbConnection::SetGroupName(const Group& group) {
  return RunWrite([&] {
    // The right is judged on the stored row: the manager in the caller's struct has no say in it.
    RequireGroupManage(GroupById(*this, group.id));
    // The parameters are numbered 1 and 3 with no 2, so the id must be bound at 3.
    Statement update(*this, "UPDATE groups SET  name=?1 WHERE id=?3");
    update.BindText(1, group.name).BindInt64(3, group.id).Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::SetGroupManager(const Group& group) {
  return RunWrite([&] {
    RequireGroupManage(GroupById(*this, group.id));
    if (QueryInt64("SELECT COUNT(id) FROM users WHERE id=" + std::to_string(group.manager)) == 0)
      throw EQuillbook(ResultCode::NoSuchItem);
    Statement update(*this, "UPDATE groups SET  manager=?1 WHERE id=?3");
    update.BindInt64(1, group.manager).BindInt64(3, group.id).Execute();
    return ResultCode::Ok;
  });
}

// Opens no write of its own: call it inside RunWrite, as InsertGroupMembers does, since a throw at
// a later member comes after rows already inserted.
void QuillbookDbConnection::InsertGroupMemberRows(std::int64_t groupId, const GroupMemberData& data) {
  const Group group = GroupById(*this, groupId);
  RequireGroupRight(*this, group, Right::Change);
  const std::string groupAccessor = std::to_string(group.accessor);
  bool checked = HasSystemRight(SystemPart::System, Right::Manage);
  Statement insert(*this, "INSERT INTO groupmembers(groupacc,memberacc) VALUES(?1,?2) ");
  for (std::int64_t member : data.members) {
    const std::string memberText = std::to_string(member);
    // Skips members already there, and repeats within the list: for {7,7} the second 7 finds the
    // row just inserted.
    if (QueryInt64("SELECT COUNT(id) FROM groupmembers WHERE groupacc=" + groupAccessor +
                   " AND memberacc=" + memberText) != 0)
      continue;
    if (QueryInt64("SELECT COUNT(id) FROM accessors WHERE id=" + memberText) == 0)
      throw EQuillbook(ResultCode::NoSuchItem);
    // Asked once, before the first row that is really new: what the group grants is the same for
    // each member. A list of existing members never gets here, so it is not denied.
    if (!checked) {
      if (GroupOutranksCurrentUser(*this, group)) throw EQuillbook(ResultCode::AccessDenied);
      checked = true;
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.Reset();
    insert.BindInt64(1, group.accessor).BindInt64(2, member).Execute();
  }
}

int QuillbookDbConnection::InsertGroupMembers(std::int64_t groupId, const GroupMemberData& data) {
  return RunWrite([&] {
    InsertGroupMemberRows(groupId, data);
    return ResultCode::Ok;
  });
}

// Needs Manage, where adding asks for Change. A member who is not in the group matches no row and
// is passed over without an error.
void QuillbookDbConnection::DeleteGroupMemberRows(std::int64_t groupId, const GroupMemberData& data) {
  const Group group = GroupById(*this, groupId);
  RequireGroupManage(group);
  Statement remove(*this, "DELETE FROM groupmembers  WHERE groupacc=?1 AND memberacc=?2 ");
  for (std::int64_t member : data.members) {
    remove.Reset();
    remove.BindInt64(1, group.accessor).BindInt64(2, member).Execute();
  }
}

int QuillbookDbConnection::DeleteGroupMembers(std::int64_t groupId, const GroupMemberData& data) {
  return RunWrite([&] {
    DeleteGroupMemberRows(groupId, data);
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::DeleteGroup(std::int64_t groupId) {
  return RunWrite([&] {
    const Group group = GroupById(*this, groupId);
    RequireGroupManage(group);
    const std::string accessor = std::to_string(group.accessor);
    // A fixed system grant belongs to the system, not to the group.
    if (QueryInt64("SELECT COUNT(id) FROM sysaccess WHERE notdel=1 AND accessor=" + accessor) > 0)
      throw EQuillbook(ResultCode::Protected);
    // Grants and memberships hang on the accessor, the groups row on the id: for a group with id 4
    // and accessor 12, five deletes use 12 and the last uses 4.
    ExecOrThrow(std::string("DELETE FROM projectaccess WHERE accessor=") + accessor);
    ExecOrThrow(std::string("DELETE FROM sysaccess WHERE accessor=") + accessor);
    ExecOrThrow(std::string("DELETE FROM groupmembers WHERE groupacc=") + accessor);
    // The group may itself be a member of other groups; those rows name it on the other side.
    ExecOrThrow(std::string("DELETE FROM groupmembers WHERE memberacc=") + accessor);
    ExecOrThrow(std::string("DELETE FROM accessors WHERE id=") + accessor);
    ExecOrThrow(std::string("DELETE FROM groups WHERE id=") + std::to_string(groupId));
    return ResultCode::Ok;
  });
}
