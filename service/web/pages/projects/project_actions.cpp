// The actions that change projects and their notes. Each reads its
// parameters strictly and in a fixed order (a parameter is consumed only
// once it converted) and hands one record to one write of the connection,
// which checks every right and every rule itself.
#include "common/clock.h"
#include "service/db/connection.h"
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
  return request.db.InsertProject(project);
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
  tables.actions["add_project"] = {AddProjectAction};
  tables.actions["edit_project"] = {EditProjectAction};
  tables.actions["delete_project"] = {DeleteProjectsAction};
  tables.actions["set_projectpm"] = {SetPermOverrideAction};
  tables.actions["set_projectmngr"] = {SetManagerAction};
  tables.actions["recalc"] = {RecalculateTotalsAction};
  tables.actions["add_comment"] = {AddNoteAction};
  tables.actions["edit_comment"] = {EditNoteAction};
  tables.actions["del_comment"] = {DeleteNoteAction};
}
