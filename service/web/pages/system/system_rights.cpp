// System rights: the list of every system grant and the actions that add,
// change and delete grants. The database layer allows all of it to system
// administrators only and keeps the fixed grants as they are.
#include "service/db/connection.h"
#include "service/web/data/accessor_data.h"
#include "service/web/data/user_group_data.h"
#include "service/web/web_tables.h"

namespace {

void SystemRightsPage(WebRequest& request) {
  AccessorListData accessors;
  request.db.ListAccessors(accessors);
  request.db.LoadSysAccess();
  AccessDefList grants;
  grants.items = request.db.systemGrants;
  request.db.MarkFixedSysAccess(grants.items);
  request.db.RequireAdmin();
  WebPage page = request.OpenPage("systempm.htm");
  page.Set("sysaccess", WriteSystemRightsJs(grants));
  page.Set("acclist", WriteAccessorsJs(accessors));
  request.WritePage(page);
}

// add_systempm and edit_systempm read the same fields in the same order;
// a stored grant keeps its part whatever "syspart" says.
AccessDef GrantFromRequest(WebRequest& request) {
  const std::int32_t part = request.Int("syspart");
  const std::int64_t accessor = request.Id("accessor");
  const std::int32_t rights = request.Int("rights");
  return AccessDef(kUnstoredGrantId, accessor, rights, ApplySub::AcrossOverride, GrantKind::System, part);
}

int AddSystemGrantAction(WebRequest& request) { return request.db.InsertSysAccess(GrantFromRequest(request)); }

int EditSystemGrantAction(WebRequest& request) {
  AccessDef grant = GrantFromRequest(request);
  grant.id = request.Id("edit_id");
  return request.db.UpdateSysAccess(grant);
}

int DeleteSystemGrantsAction(WebRequest& request) { return request.db.DeleteSysAccess(request.IdList("ids")); }

}  // namespace

void AddSystemRightsArea(WebTables& tables) {
  const Needs administrator = Needs::DatabaseChecks("the Manage right on the system");
  tables.AddPage("systempm", SystemRightsPage, Needs::Permission(&SessionPermissions::systemMgmt));
  tables.AddAction("add_systempm", AddSystemGrantAction, administrator);
  tables.AddAction("edit_systempm", EditSystemGrantAction, administrator);
  tables.AddAction("delete_systempm", DeleteSystemGrantsAction, administrator);
}
