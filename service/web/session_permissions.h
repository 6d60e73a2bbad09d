#pragma once
// What the logged-in user may do, computed once at login from the user's
// rights and kept in the session under the names "pm_...". Pages, the main
// menu and the page and action tables read it as this one struct.
class QuillbookDbConnection;
class WebSession;

struct SessionPermissions {
  bool usrgrpRead = false;      // "pm_usrgrp_read": list users and groups
  bool usrgrpMgmt = false;      // "pm_usrgrp_mgmt": manage users and groups
  bool usrgrpAdd = false;       // "pm_usrgrp_add": create users and groups
  bool rootManage = false;      // "pm_root_manage": manage the root project
  bool systemRead = false;      // "pm_system_read"
  bool systemMgmt = false;      // "pm_system_mgmt"
  bool fieldsWrite = false;     // "pm_fields_write": custom fields and categories
  bool anyprjManage = false;    // "pm_anyprj_manage": manages some project
  bool anyprjBook = false;      // "pm_anyprj_book": may book on some enabled project
  bool anyprjAdd = false;       // "pm_anyprj_add": may create a project somewhere
  bool rootReadsp = false;      // "pm_root_readsp": reads everybody's entries
  bool anyuserManager = false;  // "pm_anyuser_manager": manages some user
  bool spendingsPage = false;   // "pm_spendings_page": the calendar is the default page
};

// A permission a page or action needs: one member of SessionPermissions.
using Permission = bool SessionPermissions::*;

// From the connection's current user (caches loaded, projects loaded).
SessionPermissions ComputePermissions(QuillbookDbConnection& db);
void StorePermissions(WebSession& session, const SessionPermissions& permissions);
// Everything false without a session.
SessionPermissions ReadPermissions(const WebSession* session);
