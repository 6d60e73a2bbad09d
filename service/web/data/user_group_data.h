#pragma once
// Page data of users, groups and system grants: script declarations for the
// templates of the users, groups, group and system rights pages, and the
// brief user list of the statistics page and the calendar. Texts are
// escaped strings; ids are signed decimals (-1 none), flags 1 or 0.
#include "platform/http/js_writer.h"
#include "service/db/access_def.h"
#include "service/db/group.h"
#include "service/db/user.h"

// "var only_enabled = <flag>;" and "var userlist = new Array(" with one
// object a line: id, name, email, and in the full form also usr, enabled,
// managername, manager and groups (the group accessor ids the user holds).
Js WriteUserListJs(const UserListData& list, bool onlyEnabled, bool brief);
// "[" + the user's group accessor ids joined by "," + "]".
JsExpr UserGroupsJsArray(const User& user);
// "var sysaccess = [" with {accessor, rights, syspart, id} a line.
Js WriteSystemRightsJs(const AccessDefList& grants);
// "var grouplist = new Array(" with {id, name, manager, managername, accessor} a line.
Js WriteGroupListJs(const GroupListData& list);
// "var groupmembers = new Array(" + {id:<member accessor id>} items on one line + ");".
Js WriteGroupMembersJs(const GroupMemberData& members);
// "var thegroup = {" and id, name, manager, accessor one a line, closed by
// "}" without ";" (the template writes it).
Js WriteGroupObjectJs(const Group& group);
