// Users and groups: the user list (with its CSV download), the group list,
// one group with its members, and the actions that change them.
#include <map>

#include "common/numbers.h"
#include "common/text.h"
#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/web/data/accessor_data.h"
#include "service/web/data/entry_list_data.h"
#include "service/web/data/user_group_data.h"
#include "service/web/data/user_list_csv.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

constexpr int kUsersPageSize = 15;

// Appends to each user the groups it is a direct member of, from one read
// of the memberships instead of one query a user.
void AddDirectGroups(UserListData& users, const GroupMembershipList& memberships) {
  std::map<std::int64_t, std::vector<std::int64_t>> groupsOf;
  for (const GroupMembership& membership : memberships.items)
    groupsOf[membership.memberacc].push_back(membership.groupacc);
  for (auto& user : users.items) {
    const auto found = groupsOf.find(user->accessor);
    if (found == groupsOf.end()) continue;
    for (std::int64_t group : found->second) {
      if (!ContainsId(user->groupAccessors, group)) user->groupAccessors.push_back(group);
    }
  }
}

// "fe": an empty value counts as 1; anything else must be a number.
bool OnlyEnabledFilter(WebRequest& request) {
  const std::string fe = request.KeptText("fe");
  return fe.empty() || StrToInt64(fe) != 0;
}

void UsersPage(WebRequest& request) {
  const std::int64_t wanted = request.KeptIntDef("startfrom", 0);
  const bool download = request.KeptText("expformat") == "csv";
  // The download always lists the enabled users alone.
  const bool onlyEnabled = download || OnlyEnabledFilter(request);

  AccessorListData accessors;
  request.db.ListAccessors(accessors);
  // Every user is sent (the page shows 15 at a time); the paging values
  // only tell the page where to start.
  UserListData users;
  users.noPaging = true;
  request.db.ListUsers(users, onlyEnabled);
  GroupMembershipList memberships;
  request.db.ListGroupMemberships(memberships);
  AddDirectGroups(users, memberships);

  if (download) {
    request.Send(Content::Bytes("text/csv", ExportUserListCsv(users, accessors, memberships)),
                 Disposition::Attachment("user_list.csv"));
    return;
  }

  const std::int64_t pages = std::max<std::int64_t>(1, (users.total + kUsersPageSize - 1) / kUsersPageSize);
  const std::int64_t index = std::min(std::max<std::int64_t>(0, wanted / kUsersPageSize), pages - 1);
  users.pageSize = kUsersPageSize;
  users.start = static_cast<int>(index * kUsersPageSize);

  WebPage page = request.OpenPage("users.htm");
  page.Set("userlist_pm", WriteUserGroupPermissionsJs(request.Permissions()));
  page.Set("curuser", WriteActiveUserJs(request.CurrentUser()));
  page.Set("userlist", WriteUserListJs(users, onlyEnabled, false));
  page.Set("acclist", WriteAccessorsJs(accessors));
  page.Set("nav", WritePageBrowserHtml(users));
  page.Set("navdata", WritePagingJs(users));
  request.AddHiddenInput("startfrom", std::to_string(users.start));
  request.WritePage(page);
}

void GroupsPage(WebRequest& request) {
  GroupListData groups;
  request.db.ListGroups(groups);
  WebPage page = request.OpenPage("groups.htm");
  page.Set("curuser", WriteActiveUserJs(request.CurrentUser()));
  page.Set("grouplist", WriteGroupListJs(groups));
  page.Set("grouplist_pm", WriteUserGroupPermissionsJs(request.Permissions()));
  request.WritePage(page);
}

// "group" and "grouppm" show the same data in two templates.
void GroupPage(WebRequest& request, const std::string& templateFile) {
  Group group;
  group.id = request.KeptId("id");
  request.db.LoadGroup(group);
  request.db.RequireGroupManage(group);
  GroupMemberData members;
  request.db.ListGroupMembers(group, members);
  AccessorListData accessors;
  request.db.ListAccessors(accessors);
  WebPage page = request.OpenPage(templateFile);
  page.Set("acclist", WriteAccessorsJs(accessors));
  page.Set("groupobj", WriteGroupObjectJs(group));
  page.Set("groupmembers", WriteGroupMembersJs(members));
  request.WritePage(page);
}

// The fields of an account that add_user and edit_user share, read in the
// same order. The password goes to the database layer in clear: it stores
// only a one-way hash of it (empty: none, or keep the stored one).
User AccountFromRequest(WebRequest& request) {
  User user;
  user.name = request.Text("name");
  user.enabled = request.IntDef("enabled", 1) != 0;
  user.usr = request.Text("username");
  user.pwd = request.Text("password");
  user.email = request.Text("email");
  user.manager = request.IntDef("manager", request.CurrentUser().id);
  return user;
}

// "grp": one leading character of the client's choice, then group ids
// joined by ".".
std::vector<std::int64_t> GroupIdsOf(const std::string& raw) {
  std::vector<std::int64_t> ids;
  const std::string list = TextFrom(raw, 2);
  if (!list.empty()) ParseIdList(list, ids);
  return ids;
}

int AddUserAction(WebRequest& request) {
  User user = AccountFromRequest(request);
  const std::string grp = request.Raw("grp");
  request.Consume("grp");
  return request.db.InsertUser(user, GroupIdsOf(grp));
}

int EditUserAction(WebRequest& request) {
  User user = AccountFromRequest(request);
  user.id = request.Id("id");
  const int updated = request.db.UpdateUser(user);
  if (updated != ResultCode::Ok) return updated;
  // Without "grp" the memberships stay as they are.
  const std::string grp = request.Raw("grp");
  if (grp.empty()) return updated;
  request.Consume("grp");
  return request.db.SetUserGroups(user, GroupIdsOf(grp));
}

int DeleteUserAction(WebRequest& request) { return request.db.DeleteUsers(request.IdList("ids")); }

int AddGroupAction(WebRequest& request) {
  Group group;
  group.name = request.Text("name");
  return request.db.InsertGroup(group);
}

int EditGroupManagerAction(WebRequest& request) {
  Group group;
  group.id = request.KeptId("id");
  group.manager = request.Id("manager");
  return request.db.SetGroupManager(group);
}

int EditGroupNameAction(WebRequest& request) {
  Group group;
  group.id = request.KeptId("id");
  group.name = request.Text("name");
  return request.db.SetGroupName(group);
}

int DeleteGroupAction(WebRequest& request) { return request.db.DeleteGroup(request.Id("id")); }

int AddGroupMembersAction(WebRequest& request) {
  const std::int64_t groupId = request.KeptId("id");
  GroupMemberData members;
  members.members = request.IdList("accs");
  return request.db.InsertGroupMembers(groupId, members);
}

int DeleteGroupMembersAction(WebRequest& request) {
  const std::int64_t groupId = request.KeptId("id");
  GroupMemberData members;
  members.members = request.IdList("accs");
  return request.db.DeleteGroupMembers(groupId, members);
}

}  // namespace

void AddUserGroupArea(WebTables& tables) {
  const Needs readUsers = Needs::Permission(&SessionPermissions::usrgrpRead);
  tables.AddPage("users", UsersPage, readUsers);
  tables.AddPage("groups", GroupsPage, readUsers);
  tables.AddPage("group", [](WebRequest& request) { GroupPage(request, "group.htm"); }, readUsers);
  tables.AddPage("grouppm", [](WebRequest& request) { GroupPage(request, "grouppm.htm"); }, readUsers);
  // The database layer decides who may change whom (a manager may edit the
  // users it manages without any system right).
  const Needs addUsers = Needs::DatabaseChecks("the right to add users and groups");
  const Needs manageGroup = Needs::DatabaseChecks("the group's manager, or the Manage right on users and groups");
  tables.AddAction("add_user", AddUserAction, addUsers);
  tables.AddAction("edit_user", EditUserAction,
                   Needs::DatabaseChecks("the user's manager, or the Change right on users and groups"));
  tables.AddAction("delete_user", DeleteUserAction,
                   Needs::DatabaseChecks("the user's manager, or the Manage right on users and groups"));
  tables.AddAction("add_group", AddGroupAction, addUsers);
  tables.AddAction("edit_group_manager", EditGroupManagerAction, manageGroup);
  tables.AddAction("edit_group_name", EditGroupNameAction, manageGroup);
  tables.AddAction("delete_group", DeleteGroupAction, manageGroup);
  tables.AddAction("edit_group_adduser", AddGroupMembersAction,
                   Needs::DatabaseChecks("the Change right on the group; no member gains rights the user lacks"));
  tables.AddAction("edit_group_deluser", DeleteGroupMembersAction, manageGroup);
}
