// Bookings keep the project tree they loaded between transactions: every
// change of the tree or its grants, from any connection, must still count.
#include "entries_fixture.h"

namespace {

class BookingTreeTest : public EntriesTest {
 protected:
  double Total(std::int64_t project) {
    return connection->QueryDouble("SELECT COALESCE((SELECT timespent FROM projects WHERE id=" +
                                   std::to_string(project) + "),0)");
  }
  // A booking of one hour by the administrator for user1 on the connection
  // under test; its result code.
  int Book(QuillbookDbConnection& on, std::int64_t project) {
    on.currentUser = &admin;
    Spending booking = Record(2, project, kMonday, 1);
    return on.InsertSpending(booking);
  }
};

}  // namespace

TEST_F(BookingTreeTest, ChangesByAnotherConnectionReachTheKeptTree) {
  auto booker = OpenConnection();
  ASSERT_EQ(Book(*booker, a), ResultCode::Ok);  // the tree is loaded and kept
  const struct {
    const char* name;
    std::string change;  // made on the other connection
    std::int64_t project;
    int code;
    std::vector<std::int64_t> moved;  // projects whose time total grows by one hour
  } cases[] = {
      {"unchanged tree", "", a, ResultCode::Ok, {a, p, 1}},
      {"project deleted", "DELETE FROM projects WHERE id=" + std::to_string(b), b, ResultCode::NoSuchItem, {}},
      {"project moved", "UPDATE projects SET super=" + std::to_string(closed) + " WHERE id=" + std::to_string(a), a,
       ResultCode::Ok, {a, closed, 1}},
      {"new project", "INSERT INTO projects(id,name,super,manager) VALUES(90,'New'," + std::to_string(p) + ",1)", 90,
       ResultCode::Ok, {90, p, 1}},
  };
  for (const auto& c : cases) {
    if (!c.change.empty()) Exec(c.change);
    std::map<std::int64_t, double> before;
    for (std::int64_t id : {std::int64_t{1}, p, a, b, closed, std::int64_t{90}}) before[id] = Total(id);
    EXPECT_EQ(Book(*booker, c.project), c.code) << c.name;
    for (const auto& [id, total] : before) {
      const bool grows = std::find(c.moved.begin(), c.moved.end(), id) != c.moved.end();
      EXPECT_DOUBLE_EQ(Total(id), total + (grows ? 1 : 0)) << c.name << ", project " << id;
    }
  }
}

TEST_F(BookingTreeTest, AGrantTakenAwayElsewhereRefusesTheNextBooking) {
  auto booker = OpenConnection();
  User user = user1;
  booker->currentUser = &user;
  Spending first = Record(2, a, kMonday, 1);
  ASSERT_EQ(booker->InsertSpending(first), ResultCode::Ok);
  Exec("DELETE FROM projectaccess WHERE accessor=2");
  Spending second = Record(2, a, kMonday, 1);
  EXPECT_EQ(booker->InsertSpending(second), ResultCode::AccessDenied);
}

// Pages keep their short tree too: an unchanged tree is not loaded again, yet
// whatever a page added to it, and the flags of the user before, are gone,
// and a change from any connection is seen.
TEST_F(BookingTreeTest, PagesKeepTheirTreeWhileItsVersionIsUnchanged) {
  auto reader = OpenConnection();
  struct Seen {
    bool loaded = false;  // the page read the tree from the database
    std::string name;
    std::string descr;
    bool closedVisible = false;  // Closed stops the rights user1 holds on the root
    bool canManage = false;
    std::size_t rootChildren = 0;
  };
  // One page on the reader as the user: what it sees of project a, then
  // what a page may change on its tree (details, flags).
  auto page = [&](User& as) {
    Seen seen;
    log.Clear();
    reader->currentUser = &as;
    EXPECT_EQ(reader->RunRead([&] {
      reader->LoadProjects(false);
      Project* project = reader->FindProject(a);
      ASSERT_NE(project, nullptr);
      seen = {log.Contains("FROM projectaccess"), project->name, project->descr,
              reader->FindProject(closed)->visible, project->canManage, reader->rootProject->sortedChildren.size()};
      project->descr = "details of a page";
      project->canManage = true;
    }), ResultCode::Ok);
    return seen;
  };
  const Seen first = page(admin);
  EXPECT_TRUE(first.loaded);
  EXPECT_TRUE(first.closedVisible);
  EXPECT_EQ(first.rootChildren, 2u);  // Alpha, Closed

  const Seen again = page(admin);
  EXPECT_FALSE(again.loaded) << "an unchanged tree is kept";
  EXPECT_EQ(again.descr, "");
  EXPECT_FALSE(again.canManage);
  EXPECT_EQ(again.rootChildren, 2u);

  User user = user1;
  const Seen asUser = page(user);
  EXPECT_FALSE(asUser.loaded);
  EXPECT_FALSE(asUser.closedVisible);
  EXPECT_EQ(asUser.rootChildren, 1u);  // Alpha

  Exec("UPDATE projects SET name='Renamed' WHERE id=" + std::to_string(a));
  const Seen renamed = page(admin);
  EXPECT_TRUE(renamed.loaded);
  EXPECT_EQ(renamed.name, "Renamed");
  EXPECT_TRUE(renamed.closedVisible);

  // A write on the reader's connection in between leaves the kept page tree usable.
  reader->currentUser = &admin;
  Spending booking = Record(2, a, kMonday, 1);
  ASSERT_EQ(reader->InsertSpending(booking), ResultCode::Ok);
  const Seen afterWrite = page(admin);
  EXPECT_EQ(afterWrite.name, "Renamed");
  EXPECT_TRUE(afterWrite.closedVisible);
}
