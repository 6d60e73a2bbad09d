// Creating, changing, moving and deleting projects, and the full details of
// one project for the project pages. Every write reloads the short project
// cache first and takes its rights checks from it.
#include <cmath>
#include <limits>
#include <string>

#include "acting_user.h"
#include "service/db/right_bits.h"
#include "service/db/tree_walks.h"
#include "connection.h"

namespace {

// Project rights (see the rights model).
constexpr std::int32_t kRead = Right::Read;
constexpr std::int32_t kEdit = Right::Edit;
constexpr std::int32_t kEditAll = Right::Change;
constexpr std::int32_t kManage = Right::Manage;
constexpr std::int32_t kAddSub = Right::CreateProject;
constexpr std::int32_t kAddSubEditor = (Right::Read | Right::AddSubEditable);
constexpr std::int32_t kAddSubManager = Right::AddUsers;
constexpr std::int32_t kFigures = Right::SeeFigures;
// The creator's own grant on a new project it does not manage.
constexpr std::int32_t kCreatorGrant = Right::WriteNotes;
constexpr std::int32_t kCreatorEditorGrant = Right::Change;


// Progress is stored as its whole part; a value no 32-bit integer can hold
// is bad input, not something to wrap around.
std::int64_t WholeProgress(double progress) {
  const double whole = std::trunc(progress);
  if (!std::isfinite(whole) || whole < std::numeric_limits<std::int32_t>::min() ||
      whole > std::numeric_limits<std::int32_t>::max()) {
    throw EQuillbook(ResultCode::OtherError);
  }
  return static_cast<std::int64_t>(whole);
}

void BindDueDate(Statement& statement, int index, TDateTime dueDate) {
  if (dueDate == 0) {
    statement.BindNull(index);
  } else {
    statement.BindDouble(index, dueDate);
  }
}

void Require(bool granted) {
  if (!granted) throw EQuillbook(ResultCode::AccessDenied);
}

}  // namespace

int QuillbookDbConnection::InsertProject(Project& project) {
  return RunWrite([&] {
    LoadProjects(false);
    if (project.super == -1) project.super = rootProject->id;
    const std::int32_t rights = GetProjectRightsById(project.super);
    Require(HasRights(rights, kAddSub));
    const Project* parent = FindProject(project.super);
    std::int64_t manager = parent->manager;
    std::int32_t creatorGrant = kCreatorGrant;
    if (HasRights(rights, kAddSubEditor)) creatorGrant = kCreatorEditorGrant;
    if (HasRights(rights, kAddSubManager)) {
      creatorGrant = 0;
      manager = ActingUserId(*this);
    }
    Statement insert(*this,
                     "INSERT INTO projects(name,super,manager,permoverride,status,enabled,work,due_date,progress,"
                     "priority,descr,timespent,expenses)  VALUES(?1,?2,?3,?10,?4,?5,?6,?7,?8,?9,?13,?11,?12) ");
    insert.BindText(1, project.name)
        .BindInt64(2, project.super)
        .BindInt64(3, manager)
        .BindInt64(10, project.permoverride ? 1 : 0)
        .BindInt64(4, project.status)
        .BindInt64(5, project.enabled ? 1 : 0)
        .BindDouble(6, project.work)
        .BindInt64(8, WholeProgress(project.progress))
        .BindInt64(9, project.priority)
        .BindText(13, project.descr)
        // No entry is booked on a new project yet: totals taken from the
        // request would be counted nowhere else.
        .BindDouble(11, 0)
        .BindDouble(12, 0);
    BindDueDate(insert, 7, project.due_date);
    insert.Execute();
    const std::int64_t id = LastInsertRowId();
    if (creatorGrant != 0) {
      if (currentUser == nullptr) throw EQuillbook(ResultCode::AccessDenied);
      AccessDef grant;
      grant.accessor = currentUser->accessor;
      grant.rights = creatorGrant;
      grant.applysub = ApplySub::ThisProject;
      grant.target = id;
      grant.kind = GrantKind::Project;
      InsertProjectAccessRows(grant, true);
    }
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::UpdateProject(Project& project) {
  return RunWrite([&] {
    LoadProjects(false);
    const std::int32_t rights = GetProjectRightsById(project.id);
    Require(HasRights(rights, kEdit));
    if (project.super == -1) project.super = rootProject->id;
    Project stored;
    stored.id = project.id;
    LoadProjectDetails(stored);
    // A record of level 1 carries only name and parent; its other fields are
    // not written and so ask for no further right.
    bool needsEditAll = project.name != stored.name;
    if (project.detailLevel >= 2) {
      needsEditAll = needsEditAll || project.descr != stored.descr || project.enabled != stored.enabled ||
                project.due_date != stored.due_date || project.priority != stored.priority;
    }
    if (needsEditAll) Require(HasRights(rights, kEditAll));
    const bool moves = project.super != stored.super;
    if (moves) Require(HasRights(rights, kManage));
    Project* cached = FindProject(project.id);
    if (project.super != cached->super) Require(HasRights(GetProjectRightsById(project.super), kAddSubManager));
    const int move = CheckProjectMove(project);
    if (move != ResultCode::Ok) throw EQuillbook(move);
    if (moves) {
      const std::string id = std::to_string(project.id);
      const double time = QueryDouble("SELECT timespent FROM projects WHERE id=" + id);
      const double expenses = QueryDouble("SELECT expenses FROM projects WHERE id=" + id);
      // The parent the cache counts the totals in (a stored parent that is
      // missing has been replaced there by the root).
      Project* oldParent = cached->parent;
      Project* newParent = FindProject(project.super);
      AddToProjectTotals(oldParent, -time, SpendingType::Time);
      AddToProjectTotals(oldParent, -expenses, SpendingType::Cost);
      AddToProjectTotals(newParent, time, SpendingType::Time);
      AddToProjectTotals(newParent, expenses, SpendingType::Cost);
    }
    std::string sql = "UPDATE projects SET  name=?1 , super=?2 ";
    // Who may not see the figures received the planned work as -1: the
    // stored value must not be overwritten with what the form sends back.
    const bool writesWork = HasRights(rights, kFigures);
    if (project.detailLevel >= 2) {
      sql += writesWork ? " ,status=?4 , enabled=?5, work=?6, due_date=?7 " : " ,status=?4 , enabled=?5, due_date=?7 ";
      sql += " ,progress=?8 , priority=?9, descr=?10 ";
    }
    sql += " WHERE id=?3";
    Statement update(*this, sql);
    update.BindText(1, project.name).BindInt64(2, project.super).BindInt64(3, project.id);
    if (project.detailLevel >= 2) {
      update.BindInt64(4, project.status)
          .BindInt64(5, project.enabled ? 1 : 0)
          .BindInt64(8, WholeProgress(project.progress))
          .BindInt64(9, project.priority)
          .BindText(10, project.descr);
      if (writesWork) update.BindDouble(6, project.work);
      BindDueDate(update, 7, project.due_date);
    }
    update.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::CheckProjectMove(const Project& project) {
  const Project* cached = FindProject(project.id);
  if (cached == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  return ProjectSubtreeContains(*cached, project.super) ? ResultCode::CannotMove : ResultCode::Ok;
}

int QuillbookDbConnection::SetProjectManager(const Project& project) {
  return RunWrite([&] {
    LoadProjects(false);
    RequireProjectManage(project.id);
    // A manager without a user row would hide the project from every list
    // that shows its manager.
    Statement user(*this, "SELECT id FROM users WHERE id=?");
    user.BindInt64(1, project.manager);
    if (!user.Step()) throw EQuillbook(ResultCode::NoSuchItem);
    Statement update(*this, "UPDATE projects SET  manager=?1  WHERE id=?3");
    update.BindInt64(1, project.manager).BindInt64(3, project.id);
    update.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::SetProjectPermOverride(const Project& project) {
  return RunWrite([&] {
    LoadProjects(false);
    RequireProjectManage(project.id);
    Statement update(*this, "UPDATE projects SET  permoverride=?1  WHERE id=?3");
    update.BindInt64(1, project.permoverride ? 1 : 0).BindInt64(3, project.id);
    update.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::CheckProjectsDeletable(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    const Project* project = FindProject(id);
    if (project == nullptr) return ResultCode::NoSuchItem;
    if (!HasRights(GetProjectRights(*project), kManage)) return ResultCode::AccessDenied;
    // Every load needs the root: it stays.
    if (project == rootProject) return ResultCode::Protected;
    for (const Project* child : project->children) {
      if (!ContainsId(ids, child->id)) return ResultCode::HasSubItems;
    }
  }
  for (std::int64_t id : ids) {
    Statement entries(*this, "SELECT id  FROM spendings  WHERE project=? ");
    entries.BindInt64(1, id);
    if (entries.Step()) return ResultCode::HasEntries;
  }
  return ResultCode::Ok;
}

int QuillbookDbConnection::DeleteProjects(const std::vector<std::int64_t>& ids) {
  return RunWrite([&] {
    LoadProjects(false);
    const int deletable = CheckProjectsDeletable(ids);
    if (deletable != ResultCode::Ok) throw EQuillbook(deletable);
    for (std::int64_t id : ids) {
      const std::string text = std::to_string(id);
      ExecOrThrow("DELETE FROM projects  WHERE id=" + text);
      ExecOrThrow("DELETE FROM projectaccess  WHERE project=" + text);
      ExecOrThrow("DELETE FROM projectnotes  WHERE project=" + text);
    }
    return ResultCode::Ok;
  });
}

void QuillbookDbConnection::LoadProjectDetails(Project& project) {
  const std::int32_t rights = GetProjectRightsById(project.id);
  Require(HasRights(rights, kRead));
  // LEFT JOIN: a project whose manager row is gone still shows, with an empty manager.
  Statement details(*this,
                    "SELECT projects.id,projects.name,projects.super,projects.manager,projects.permoverride,"
                    "projects.code,projects.status,projects.progress,projects.descr,projects.priority,"
                    "projects.due_date,projects.enabled,projects.work,users.name,users.email,projects.timespent,"
                    "projects.expenses FROM projects LEFT JOIN users ON projects.manager=users.id WHERE "
                    "projects.id=?");
  details.BindInt64(1, project.id);
  if (!details.Step()) throw EQuillbook(ResultCode::NoSuchItem);
  project.id = details.ColumnInt64(0);
  project.name = details.ColumnText(1);
  project.super = details.ColumnInt64(2);
  project.manager = details.ColumnInt64(3);
  project.permoverride = details.ColumnInt64(4) != 0;
  project.code = details.ColumnText(5);
  project.status = details.ColumnInt(6);
  project.progress = details.ColumnDouble(7);
  project.descr = details.ColumnText(8);
  project.priority = details.ColumnInt(9);
  project.due_date = details.ColumnDouble(10);
  project.enabled = details.ColumnInt64(11) != 0;
  project.managerName = details.ColumnText(13);
  project.managerEmail = details.ColumnText(14);
  if (HasRights(rights, kFigures)) {
    project.timespent = details.ColumnDouble(15);
    project.expenses = details.ColumnDouble(16);
    project.work = details.ColumnDouble(12);
  } else {
    project.timespent = -1;
    project.expenses = -1;
    project.work = -1;
  }
}
