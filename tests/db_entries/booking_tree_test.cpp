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
