// Script declarations of users, groups and system grants, in the exact
// layout the page scripts were written against.
#include "service/web/data/user_group_data.h"

#include <vector>

// Shared by the user list and the import check page, so both show groups in the same form. A user
// without groups gives an empty array.
JsExpr UserGroupsJsArray(const User& user) {
  std::vector<JsExpr> ids;
  for (std::int64_t group : user.groupAccessors) ids.push_back(JsExpr::Int(group));
  return JsExpr::Array(ids);
}

Js WriteUserListJs(const UserListData& list, bool onlyEnabled, bool brief) {
  JsWriter js;
  // The flag is only passed on to the script. No user is filtered here, so the caller must have
  // loaded the list with the same setting.
  js.Code("var only_enabled = ").Value(JsExpr::Bool(onlyEnabled)).Code(";\r\n");
  js.Code("var userlist = new Array(\r\n");
  bool first = true;
  for (const auto& user : list.items) {
    if (!first) js.Code(",");
    first = false;
    js.Code("{id: ").Value(JsExpr::Int(user->id));
    js.Code(",name: ").Value(JsExpr::Str(user->name));
    js.Code(",email: ").Value(JsExpr::Str(user->email));
    // The brief form ends after email. The closing brace is written below for both forms, so new
    // members for the full form belong inside this block.
    if (!brief) {
      js.Code(",usr: ").Value(JsExpr::Str(user->usr));
      js.Code(",enabled: ").Value(JsExpr::Bool(user->enabled));
      js.Code(",managername: ").Value(JsExpr::Str(user->managerName));
      js.Code(",manager: ").Value(JsExpr::Int(user->manager));
      js.Code(",groups: ").Value(UserGroupsJsArray(*user));
    }
    js.Code("}\r\n");
  }
  js.Code(");\r\n");
  return js.Done();
}

Js WriteSystemRightsJs(const AccessDefList& grants) {
  JsWriter js;
  js.Code("var sysaccess = [");
  bool first = true;
  for (const AccessDef& grant : grants.items) {
    if (!first) js.Code(",");
    first = false;
    js.Code("{accessor:").Value(JsExpr::Int(grant.accessor));
    js.Code(",rights:").Value(JsExpr::Int(grant.rights));
    // The grant's target is given to the script under the name syspart.
    js.Code(",syspart:").Value(JsExpr::Int(grant.target));
    js.Code(",id:").Value(JsExpr::Int(grant.id));
    // The page offers no change of a grant that cannot be changed.
    if (grant.fixed) js.Code(",fixed:1");
    js.Code("}\r\n");
  }
  js.Code("];\r\n");
  return js.Done();
}

Js WriteGroupListJs(const GroupListData& list) {
  JsWriter js;
  js.Code("var grouplist = new Array(\r\n");
  bool first = true;
  for (const auto& group : list.items) {
    if (!first) js.Code(",");
    first = false;
    js.Code("{id:").Value(JsExpr::Int(group->id));
    js.Code(",name:").Value(JsExpr::Str(group->name));
    js.Code(",manager:").Value(JsExpr::Int(group->manager));
    js.Code(",managername:").Value(JsExpr::Str(group->managerName));
    // A group has two ids. The groups arrays of the user list hold accessor ids, so they have to
    // be matched with this member and not with id.
    js.Code(",accessor:").Value(JsExpr::Int(group->accessor));
    js.Code("}\r\n");
  }
  js.Code(");\r\n");
  return js.Done();
}

Js WriteGroupMembersJs(const GroupMemberData& members) {
  JsWriter js;
  js.Code("var groupmembers = new Array(\r\n");
  bool first = true;
  for (std::int64_t member : members.members) {
    if (!first) js.Code(",");
    first = false;
    // The wrapping object matters: with a single member 5, new Array(5) would make an array of
    // five empty places, while new Array({id:5}) holds one element.
    js.Code("{id:").Value(JsExpr::Int(member)).Code("}");
  }
  js.Code(");\r\n");
  return js.Done();
}

Js WriteGroupObjectJs(const Group& group) {
  JsWriter js;
  // The members are fixed, so the commas are part of the texts and no first flag is needed. A
  // member added later must bring its own leading comma.
  js.Code("var thegroup = {\r\nid:").Value(JsExpr::Int(group.id));
  js.Code("\r\n,name:").Value(JsExpr::Str(group.name));
  js.Code("\r\n,manager:").Value(JsExpr::Int(group.manager));
  js.Code("\r\n,accessor:").Value(JsExpr::Int(group.accessor));
  js.Code("\r\n}\r\n");
  return js.Done();
}
