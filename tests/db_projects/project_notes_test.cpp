// Project notes and who may write, edit and delete them.
#include "projects_fixture.h"

namespace {

// Tests the rights on project notes with two users, the author of a note and somebody else.
// SetRights decides what a user may do on the one project, and AddNote stores notes without a
// rights check, so a note can exist whatever its author may do now. Notes then reads them back as
// the user set with ActAs.
class ProjectNotesTest : public ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    project = AddProject("P", Root());
    author = AddUser("author", 1, "Author Name");
    other = AddUser("other", 1, "Other Name");
  }
  // Replaces the user's grants instead of adding to them; otherwise rights from an earlier case
  // would still count. With 0 the user is left with no grant on the project.
  void SetRights(std::int64_t user, std::int32_t rights) {
    Exec("DELETE FROM projectaccess WHERE accessor=" + std::to_string(UserAccessor(user)));
    if (rights != 0) GrantProject(project, UserAccessor(user), rights, 0);
  }
  std::int64_t AddNote(std::int64_t user, const std::string& content) {
    Statement insert(*connection, "INSERT INTO projectnotes(project,user,date,content) VALUES(?1,?2,40511.5,?3)");
    insert.BindInt64(1, project).BindInt64(2, user).BindText(3, content).Execute();
    return connection->LastInsertRowId();
  }
  std::vector<ProjectNote> Notes() {
    // Notes, projects and rights may be cached from an earlier case, so everything is dropped and
    // loaded again. The projects have to be loaded before FindProject can return one.
    connection->ClearCaches();
    connection->LoadBaseData();
    connection->LoadProjects(false);
    Project* p = connection->FindProject(project);
    connection->LoadProjectNotes(*p);
    // Returns a copy, which stays valid when the next call clears the caches.
    return p->notes;
  }

  std::int64_t project = 0;
  std::int64_t author = 0;
  std::int64_t other = 0;
};

// Own notes: edit with 0x2, delete with 0x1; anybody's: 0x10 for both.
TEST_F(ProjectNotesTest, AuthorAndOthersByTheirRights) {
  const struct {
    const char* name;
    bool byAuthor;
    std::int32_t rights;
    int update;
    int remove;
  } cases[] = {
      {"author, read only", true, 0x1, ResultCode::AccessDenied, 0},
      {"author, write", true, 0x2, 0, 0},
      {"author, no right", true, 0, ResultCode::AccessDenied, ResultCode::AccessDenied},
      {"other, write", false, 0x2, ResultCode::AccessDenied, ResultCode::AccessDenied},
      {"other, edit all", false, 0x10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t actor = c.byAuthor ? author : other;
    SetRights(actor, c.rights);
    // A new note in each pass, by the author whoever acts, so a case does not depend on what the
    // previous one changed or deleted.
    const std::int64_t id = AddNote(author, "text");
    ActAs(actor);
    // Only the id and the new values are filled in. The project and the author that decide about
    // the rights have to come from the stored note.
    ProjectNote note;
    note.id = id;
    note.content = "changed";
    note.edited = 40600.25;
    EXPECT_EQ(connection->UpdateProjectNote(note), c.update);
    if (c.update == 0) {
      // The editor is stored even when it is the author.
      EXPECT_EQ(Count("SELECT COUNT(*) FROM projectnotes WHERE content='changed' AND edited=40600.25 AND edituser=" +
                      std::to_string(actor) + " AND id=" + std::to_string(id)),
                1);
    } else {
      // A refused edit must change neither the text nor the editor.
      EXPECT_EQ(Count("SELECT COUNT(*) FROM projectnotes WHERE content='text' AND edituser IS NULL AND id=" +
                      std::to_string(id)),
                1);
    }
    ProjectNote victim;
    victim.id = id;
    // Tried after the update whatever its outcome, because the two rights differ: with 0x1 the
    // author may not edit the note but may delete it.
    EXPECT_EQ(connection->DeleteProjectNote(victim), c.remove);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM projectnotes WHERE id=" + std::to_string(id)), c.remove == 0 ? 0 : 1);
  }
}

TEST_F(ProjectNotesTest, InsertNeedsWriteAndRecordsTheAuthor) {
  SetRights(author, 0x1);
  ActAs(author);
  ProjectNote note;
  note.project = project;
  note.date = 40511.75;
  // Empty content is allowed. The first insert fails for lack of the write right, and the same
  // record is accepted once the right is there.
  note.content = "";
  EXPECT_EQ(connection->InsertProjectNote(note), ResultCode::AccessDenied);
  SetRights(author, 0x2);
  EXPECT_EQ(connection->InsertProjectNote(note), 0);
  // The record names no user, so the stored author must be the acting one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectnotes WHERE content='' AND date=40511.75 AND user=" +
                  std::to_string(author)),
            1);
  note.project = 999999;
  EXPECT_EQ(connection->InsertProjectNote(note), ResultCode::NoSuchItem);
  // A note with an unknown id has no project whose rights could be checked, so both calls answer
  // NoSuchItem.
  ProjectNote missing;
  missing.id = 999999;
  EXPECT_EQ(connection->UpdateProjectNote(missing), ResultCode::NoSuchItem);
  EXPECT_EQ(connection->DeleteProjectNote(missing), ResultCode::NoSuchItem);
}

TEST_F(ProjectNotesTest, ListShowsNamesAndTheEditableMark) {
  const std::int64_t own = AddNote(author, "mine");
  const std::int64_t foreign = AddNote(other, "theirs");
  const std::int64_t gone = AddUser("gone");
  const std::int64_t orphan = AddNote(gone, "left behind");
  // The note outlives its author. It must still be listed, with its content and an empty user
  // name.
  Exec("DELETE FROM users WHERE id=" + std::to_string(gone));
  Exec("UPDATE projectnotes SET edituser=" + std::to_string(other) + ", edited=40512 WHERE id=" +
       std::to_string(foreign));
  const struct {
    std::int32_t rights;
    bool ownEditable;
    bool foreignEditable;
  } cases[] = {{0x1, false, false}, {0x2, true, false}, {0x10, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rights);
    SetRights(author, c.rights);
    ActAs(author);
    // Keyed by id, so that the checks do not depend on the order in which the notes are listed.
    std::map<std::int64_t, ProjectNote> byId;
    for (const ProjectNote& note : Notes()) byId[note.id] = note;
    ASSERT_EQ(byId.size(), 3u);
    EXPECT_EQ(byId[own].editable, c.ownEditable);
    EXPECT_EQ(byId[foreign].editable, c.foreignEditable);
    EXPECT_EQ(byId[own].userName, "Author Name");
    // A note that was never edited has an empty editor name and 0 as its edit time.
    EXPECT_EQ(byId[own].editorName, "");
    EXPECT_DOUBLE_EQ(byId[own].edited, 0);
    EXPECT_DOUBLE_EQ(byId[own].date, 40511.5);
    EXPECT_EQ(byId[foreign].editorName, "Other Name");
    EXPECT_EQ(byId[orphan].userName, "");
    EXPECT_EQ(byId[orphan].content, "left behind");
  }
  SetRights(author, 0);
  ActAs(author);
  // Without any right, loading fails instead of giving an empty list. Notes returns the list
  // itself and has no result code, so RunTry is needed to turn the failure into one.
  EXPECT_EQ(connection->RunTry([&] { Notes(); }), ResultCode::AccessDenied);
}

}  // namespace
