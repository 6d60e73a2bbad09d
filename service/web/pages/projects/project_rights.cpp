// Project grants: the rights page of one project (its own grants, what it
// inherits from above, its manager and its stop of inheritance), the page of
// the grants of every project the user manages, and the grant actions. The
// connection refuses what the user may not see, manage or hand out.
#include "service/db/access_def.h"
#include "service/db/accessor.h"
#include "service/db/connection.h"
#include "service/db/exceptions.h"
#include "service/db/result_codes.h"
#include "service/db/right_bits.h"
#include "service/web/data/accessor_data.h"
#include "service/web/data/project_data.h"
#include "service/web/data/project_field_data.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

constexpr std::int64_t kProjectTreeOnly = 0;

void LoadRightsCaches(WebRequest& request) {
  request.db.LoadLogFields();
  request.db.LoadCategories();
  request.db.LoadProjects(false);
}

void ProjectRightsPage(WebRequest& request) {
  const std::int64_t id = request.KeptId("id");
  LoadRightsCaches(request);
  Project* project = request.db.FindProject(id);
  if (project == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  request.db.LoadProjectDetails(*project);
  AccessorListData accessors;
  request.db.ListAccessors(accessors);
  AccessDefList inherited;
  request.db.GetInheritedAccess(inherited, *project, accessors);
  request.db.RequireProjectManage(project->id);
  // Managing the project is proven; editing it may not be.
  project->canManage = true;
  project->canEdit = request.db.HasProjectRight(*project, Right::Edit);
  WebPage page = request.OpenPage("projectpm.htm");
  page.Set("trees", WriteTreeArraysJs(request.db, true, kProjectTreeOnly));
  page.Set("prjpms", WriteProjectRightsJs(*project));
  page.Set("sysinfo", WriteSystemInfoJs(request.db, request.Permissions()));
  page.Set("prjobj", WriteProjectVarJs(*project));
  page.Set("inhprjpms", WriteInheritedRightsJs(inherited));
  page.Set("acclist", WriteAccessorsJs(accessors));
  request.WritePage(page);
}

void ManagedProjectsRightsPage(WebRequest& request) {
  LoadRightsCaches(request);
  AccessorListData accessors;
  request.db.ListAccessors(accessors);
  AccessDefList grants;
  request.db.ListAccessOfManagedProjects(grants);
  WebPage page = request.OpenPage("projectspm.htm");
  page.Set("trees", WriteTreeArraysJs(request.db, true, kProjectTreeOnly));
  page.Set("prjpms", WriteManagedProjectRightsJs(grants));
  page.Set("sysinfo", WriteSystemInfoJs(request.db, request.Permissions()));
  page.Set("acclist", WriteAccessorsJs(accessors));
  request.WritePage(page);
}

// "id" names the grant's project. The rights page of one project needs it
// again after the redirect; the page of all managed projects does not.
AccessDef GrantFromForm(WebRequest& request) {
  const std::int64_t accessor = request.Id("accessor");
  const std::int32_t applysub = request.Int("applysub");
  const std::int32_t rights = request.Int("rights");
  const std::int64_t target = request.KeptId("id");
  if (request.Raw("page") == "projectspm") request.Consume("id");
  AccessDef grant;
  grant.id = -1;
  grant.accessor = accessor;
  grant.rights = rights;
  grant.applysub = applysub;
  grant.kind = GrantKind::Project;
  grant.target = target;
  return grant;
}

int AddGrantAction(WebRequest& request) { return request.db.InsertProjectAccess(GrantFromForm(request)); }

// Changes the accessor, rights and reach of the grant named by "edit_id";
// a grant never moves to another project.
int EditGrantAction(WebRequest& request) {
  AccessDef grant = GrantFromForm(request);
  grant.id = request.Id("edit_id");
  return request.db.UpdateProjectAccess(grant);
}

int DeleteGrantsAction(WebRequest& request) { return request.db.DeleteProjectAccess(request.IdList("ids")); }

}  // namespace

void AddProjectRightsArea(WebTables& tables) {
  const Needs manageProject =
      Needs::DatabaseChecks("the Manage right on the grant's project; some bits need a right to hand them on");
  tables.AddPage("projectpm", ProjectRightsPage, Needs::DatabaseChecks("the Manage right on the project"));
  tables.AddPage("projectspm", ManagedProjectsRightsPage,
                 Needs::AnyUser("lists only the grants of the projects the user manages"));
  tables.AddAction("add_projectpm", AddGrantAction, manageProject);
  tables.AddAction("edit_projectpm", EditGrantAction, manageProject);
  tables.AddAction("delete_projectpm", DeleteGrantsAction, manageProject);
}
