// The actions that change projects and their notes. Each reads its
// parameters strictly and in a fixed order (a parameter is consumed only
// once it converted) and hands one record to one write of the connection,
// which checks every right and every rule itself.
#include "common/clock.h"
#include "service/db/connection.h"
#include "service/db/result_codes.h"
#include "service/web/web_tables.h"

namespace {

// The fields that "add_project" and "edit_project" share. Without "status"
// the record carries the name and the parent only, and the rest of the form
// is neither read nor consumed.
Project ProjectFromForm(WebRequest& request) {
  Project project;
  project.name = request.Text("name");
  project.super = request.Id("parent");
  project.detailLevel = 1;
  if (!request.Raw("status").empty()) {
    project.detailLevel = 2;
    project.status = request.Int("status");
    project.enabled = request.Int("enabled") != 0;
    project.work = request.Number("work");
    project.due_date = request.Date("due", 0);
    project.progress = request.Int("progress");
    project.priority = request.Int("prio");
    project.descr = request.Text("descr");
  }
  return project;
}

int AddProjectAction(WebRequest& request) {
  Project project = ProjectFromForm(request);
  const int result = request.db.InsertProject(project);
  // A typed entry is never lost on an error: a refused project (no right
  // on the parent, a full data folder) goes back to its form.
  if (result != ResultCode::Ok) {
    request.ShowFormAgain("newproject",
                          {"name", "parent", "status", "prio", "due", "progress", "work", "enabled", "descr"});
  }
  return result;
}

int EditProjectAction(WebRequest& request) {
  Project project = ProjectFromForm(request);
  project.id = request.Id("id");
  return request.db.UpdateProject(project);
}

int DeleteProjectsAction(WebRequest& request) { return request.db.DeleteProjects(request.IdList("ids")); }

// The page of the project stays: "id" is kept for the redirect.
int SetPermOverrideAction(WebRequest& request) {
  Project project;
  project.id = request.KeptId("id");
  project.permoverride = request.Flag("overrule");
  return request.db.SetProjectPermOverride(project);
}

int SetManagerAction(WebRequest& request) {
  Project project;
  project.id = request.KeptId("id");
  project.manager = request.Id("manager");
  return request.db.SetProjectManager(project);
}

int RecalculateTotalsAction(WebRequest& request) { return request.db.RecalculateProjectTotals(); }

// Notes: the author and editor are always the logged-in user, never a
// parameter.
int AddNoteAction(WebRequest& request) {
  ProjectNote note;
  note.project = request.KeptId("id");
  note.content = request.Text("text");
  note.date = AppNow();
  return request.db.InsertProjectNote(note);
}

int EditNoteAction(WebRequest& request) {
  ProjectNote note;
  note.id = request.Id("noteid");
  note.content = request.Text("text");
  note.edited = AppNow();
  return request.db.UpdateProjectNote(note);
}

// The stored note names its project; the posted "id" only brings the page back.
int DeleteNoteAction(WebRequest& request) {
  ProjectNote note;
  note.project = request.KeptId("id");
  note.id = request.KeptId("noteid");
  return request.db.DeleteProjectNote(note);
}

}  // namespace

void AddProjectActionsArea(WebTables& tables) {
  const Needs manageProject = Needs::DatabaseChecks("the Manage right on the project");
  tables.AddAction("add_project", AddProjectAction, Needs::DatabaseChecks("the right to add projects to the parent"));
  tables.AddAction("edit_project", EditProjectAction,
                   Needs::DatabaseChecks("the Edit right on the project; Change or Manage for what they guard"));
  tables.AddAction("delete_project", DeleteProjectsAction, manageProject);
  tables.AddAction("set_projectpm", SetPermOverrideAction, manageProject);
  tables.AddAction("set_projectmngr", SetManagerAction, manageProject);
  tables.AddAction("recalc", RecalculateTotalsAction, Needs::DatabaseChecks("the Manage right on the system"));
  tables.AddAction("add_comment", AddNoteAction, Needs::DatabaseChecks("the right to write notes on the project"));
  tables.AddAction("edit_comment", EditNoteAction,
                   Needs::DatabaseChecks("the note's author with the right to write notes, or the Change right"));
  tables.AddAction("del_comment", DeleteNoteAction, Needs::DatabaseChecks("the note's author, or the Change right"));
}
