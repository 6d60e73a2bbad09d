// Notes on projects. An author may edit a note while holding 0x2 on its
// project and delete it while holding 0x1; everybody else needs 0x10.
#include "acting_user.h"
#include "service/db/right_bits.h"
#include "connection.h"

namespace {

// These masks are tested against the effective rights on the note's project, which
// GetProjectRightsById takes from the loaded project tree.
constexpr std::int32_t kRead = Right::Read;
constexpr std::int32_t kWrite = Right::WriteNotes;
constexpr std::int32_t kEditOthers = Right::Change;

// False when no user is set. The answer is only as good as note.user, so the write paths fill it
// from the stored row first.
bool IsAuthor(const QuillbookDbConnection& connection, const ProjectNote& note) {
  return connection.currentUser != nullptr && connection.currentUser->id == note.user;
}

}  // namespace

// Rights belong to the project, so they are worked out once before the loop. Rows are appended to
// project.notes, and what it already holds stays.
void QuillbookDbConnection::LoadProjectNotes(Project& project) {
  const std::int32_t rights = GetProjectRightsById(project.id);
  if (!HasRights(rights, kRead)) throw EQuillbook(ResultCode::AccessDenied);
  const bool mayEditOthers = HasRights(rights, kEditOthers);
  const bool mayWrite = HasRights(rights, kWrite);
  // Both joins are outer: a note whose author or editor has no users row still loads, with that
  // name empty.
  Statement notes(*this,
                  "SELECT projectnotes.id, projectnotes.user,  u1.name, u1.email, projectnotes.date, "
                  "projectnotes.content,  u2.name, u2.email, projectnotes.edited  FROM projectnotes  LEFT OUTER "
                  "JOIN users AS u2 ON projectnotes.edituser=u2.id LEFT JOIN users AS u1 ON projectnotes.user=u1.id "
                  "WHERE project=?");
  notes.BindInt64(1, project.id);
  while (notes.Step()) {
    ProjectNote note;
    note.id = notes.ColumnInt64(0);
    note.user = notes.ColumnInt64(1);
    note.userName = notes.ColumnText(2);
    note.userEmail = notes.ColumnText(3);
    note.date = notes.ColumnDouble(4);
    note.content = notes.ColumnText(5);
    note.editorName = notes.ColumnText(6);
    // Index 7 is the editor's email, so the edit date sits at 8.
    note.edited = notes.ColumnDouble(8);
    // Same condition as in UpdateProjectNote: an author who can read the project but lacks kWrite
    // gets false here.
    note.editable = (mayEditOthers || IsAuthor(*this, note)) && mayWrite;
    project.notes.push_back(std::move(note));
  }
}

// Overwrites project and user with the stored values, so a caller cannot gain rights by naming
// another project or author. Content and edited keep what the caller set. The project tree must be
// loaded before the call.
void QuillbookDbConnection::LoadNoteOwner(ProjectNote& note) {
  Statement owner(*this, "SELECT project, user  FROM projectnotes  WHERE id=?");
  owner.BindInt64(1, note.id);
  if (!owner.Step()) throw EQuillbook(ResultCode::NoSuchItem);
  note.project = owner.ColumnInt64(0);
  note.user = owner.ColumnInt64(1);
  if (!HasRights(GetProjectRightsById(note.project), kRead)) throw EQuillbook(ResultCode::AccessDenied);
}

int QuillbookDbConnection::InsertProjectNote(const ProjectNote& note) {
  return RunWrite([&] {
    LoadProjects(false);
    if (!HasRights(GetProjectRightsById(note.project), kWrite)) throw EQuillbook(ResultCode::AccessDenied);
    Statement insert(*this, "INSERT INTO projectnotes(project,user,date,content)  VALUES(?,?,?,?) ");
    // The author is the acting user, whatever note.user says; the date is taken from the caller.
    insert.BindInt64(1, note.project).BindInt64(2, ActingUserId(*this)).BindDouble(3, note.date).BindText(4, note.content);
    insert.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::UpdateProjectNote(ProjectNote& note) {
  return RunWrite([&] {
    LoadProjects(false);
    // Must run before the checks below, which rely on the stored project and author.
    LoadNoteOwner(note);
    const std::int32_t rights = GetProjectRightsById(note.project);
    if (!HasRights(rights, kEditOthers) && !IsAuthor(*this, note)) throw EQuillbook(ResultCode::AccessDenied);
    // Asked of non-authors too: kEditOthers alone does not allow an edit.
    if (!HasRights(rights, kWrite)) throw EQuillbook(ResultCode::AccessDenied);
    // Parameters are bound by number, not by position: ?1 is the id although it comes last.
    Statement update(*this, "UPDATE projectnotes SET content=?2,edituser=?3,edited=?4 WHERE id=?1");
    update.BindInt64(1, note.id).BindText(2, note.content).BindInt64(3, ActingUserId(*this)).BindDouble(4, note.edited);
    update.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::DeleteProjectNote(ProjectNote& note) {
  return RunWrite([&] {
    LoadProjects(false);
    LoadNoteOwner(note);
    // LoadNoteOwner has already demanded kRead. kWrite is not asked for, so authors who lost it
    // can still delete their own notes.
    if (!HasRights(GetProjectRightsById(note.project), kEditOthers) && !IsAuthor(*this, note)) {
      throw EQuillbook(ResultCode::AccessDenied);
    }
    Statement remove(*this, "DELETE FROM projectnotes  WHERE id=? ");
    remove.BindInt64(1, note.id);
    remove.Execute();
    return ResultCode::Ok;
  });
}
