// The project pages: the flat project list, the project browser, the
// project form (empty or of one project) and the view of one project with
// its notes. They only read; every write is an action of project_actions.cpp.
#include "common/numbers.h"
#include "service/db/connection.h"
#include "service/db/exceptions.h"
#include "service/db/result_codes.h"
#include "service/db/right_bits.h"
#include "service/web/data/project_data.h"
#include "service/web/data/project_field_data.h"
#include "service/web/data/refused_form_data.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

// The pickers of these pages offer projects only: spending type 0 matches
// no list field.
constexpr std::int64_t kProjectTreeOnly = 0;

// A flag given as a number; empty means the default, anything else that is
// not a number fails the page.
bool PageFlag(const WebRequest& request, const std::string& name, const char* defaultText) {
  const std::string raw = request.Raw(name);
  return StrToInt(raw.empty() ? std::string_view(defaultText) : std::string_view(raw)) != 0;
}

void LoadProjectCaches(WebRequest& request, bool full) {
  request.db.LoadCategories();
  request.db.LoadProjects(full);
}

// The cached project of the page's "id" (a missing or malformed id fails
// the page; an unknown one is 301).
Project& PageProject(WebRequest& request) {
  const std::int64_t id = request.KeptId("id");
  LoadProjectCaches(request, false);
  Project* project = request.db.FindProject(id);
  if (project == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  return *project;
}

// The one-project pages load the short cache, which leaves the edit and
// manage marks unset; they are set here for this project so that its page
// offers exactly the links that will work.
void MarkProjectRights(WebRequest& request, Project& project) {
  project.canEdit = request.db.HasProjectRight(project, Right::Edit);
  project.canManage = request.db.HasProjectRight(project, Right::Manage);
}

void ProjectListPage(WebRequest& request) {
  const bool onlyEnabled = PageFlag(request, "fe", "1");
  const bool managedOnly = PageFlag(request, "mg", "0");
  const bool figureColumns = request.KeptIntDef("pmc", 0) == 1;
  const std::int64_t maxLevel = request.KeptIntDef("lvl", -1);
  LoadProjectCaches(request, true);
  WebPage page = request.OpenPage("project_list.htm");
  page.Set("trees", WriteTreeArraysJs(request.db, onlyEnabled, kProjectTreeOnly));
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  JsWriter columns;
  columns.Code("var pmcols=").Value(figureColumns ? JsExpr::Code("true") : JsExpr::Code("false")).Code(";\r\n");
  Js list = columns.Done();
  list += WriteProjectListJs(request.db, onlyEnabled, managedOnly, maxLevel, request.Permissions().anyprjAdd);
  page.Set("prjsdetailed", list);
  request.WritePage(page);
}

void ProjectBrowserPage(WebRequest& request) {
  const bool onlyEnabled = PageFlag(request, "fe", "1");
  std::int64_t chosen = request.KeptIntDef("id", -1);
  LoadProjectCaches(request, true);
  // Not looked up: the script shows the top project for an id it lacks.
  if (chosen == -1) chosen = request.db.rootProject->id;
  WebPage page = request.OpenPage("projects.htm");
  page.Set("trees", WriteTreeArraysJs(request.db, onlyEnabled, kProjectTreeOnly));
  Js config = WriteFormatConfigJs(request.db, request.Formats());
  config += WriteSystemInfoJs(request.db, request.Permissions());
  page.Set("config", config);
  JsWriter chosenJs;
  chosenJs.Code("var listprjid=").Value(JsExpr::Int(chosen)).Code(";");
  Js list = chosenJs.Done();
  list += WriteProjectListJs(request.db, onlyEnabled, false, -1, request.Permissions().anyprjAdd);
  page.Set("prjsdetailed", list);
  request.WritePage(page);
}

void NewProjectPage(WebRequest& request) {
  LoadProjectCaches(request, false);
  WebPage page = request.OpenPage("project.htm");
  page.Set("trees", WriteTreeArraysJs(request.db, true, kProjectTreeOnly));
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  page.Set("prjobj", WriteNoProjectVarJs());
  page.Set("refusedform", WriteRefusedFormJs(request.FormToShowAgain()));
  request.WritePage(page);
}

void ProjectFormPage(WebRequest& request) {
  Project& project = PageProject(request);
  request.db.RequireProjectEdit(project);
  request.db.LoadProjectDetails(project);
  MarkProjectRights(request, project);
  WebPage page = request.OpenPage("project.htm");
  page.Set("trees", WriteTreeArraysJs(request.db, true, kProjectTreeOnly));
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  page.Set("prjobj", WriteProjectVarJs(project));
  page.Set("refusedform", WriteRefusedFormJs(request.FormToShowAgain()));
  request.WritePage(page);
}

void ProjectViewPage(WebRequest& request) {
  Project& project = PageProject(request);
  request.db.LoadProjectDetails(project);
  request.db.LoadProjectNotes(project);
  MarkProjectRights(request, project);
  WebPage page = request.OpenPage("vproject.htm");
  page.Set("trees", WriteTreeArraysJs(request.db, true, kProjectTreeOnly));
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  page.Set("prjobj", WriteProjectVarJs(project));
  page.Set("prjnotes", WriteProjectNotesJs(project, request.db.HasProjectRight(project, Right::WriteNotes)));
  request.WritePage(page);
}

}  // namespace

void AddProjectPagesArea(WebTables& tables) {
  const Needs readableProjects = Needs::AnyUser("lists only the projects the user may read");
  tables.AddPage("project_list", ProjectListPage, readableProjects);
  tables.AddPage("projects", ProjectBrowserPage, readableProjects);
  tables.AddPage("newproject", NewProjectPage, Needs::AnyUser("an empty form; the insert checks the parent"));
  tables.AddPage("project", ProjectFormPage, Needs::DatabaseChecks("the Edit right on the project"));
  tables.AddPage("vproject", ProjectViewPage, Needs::DatabaseChecks("the Read right on the project"));
}
