// Booking, changing and deleting entries: refusals, sheet states, custom
// columns and the running project totals.
#include <cmath>
#include <limits>

#include "entries_fixture.h"

namespace {

// Entries are booked, changed and deleted through the connection, then the stored rows and project
// totals are read back by SQL. A result of 0 means the write was done; any other code is a refusal
// that must leave rows and totals as they were. Two sheets of user1 (id 2) are laid out before
// each test, because the week of an entry decides whether it may be touched and which sheet state
// it gets. Entries made with Entry() skip the checks and do not add to the totals. Each test picks
// the acting user before it writes.
class EntryWritesTest : public EntriesTest {
 protected:
  void SetUp() override {
    // The base class comes first: it makes the database, the projects and the users that the
    // sheets refer to. Sheets are keyed by their Monday, but a week runs from the Sunday before it
    // to the Saturday, so the accepted one covers kMonday + 6 to kMonday + 12.
    EntriesTest::SetUp();
    Sheet(2, kMonday, 1);      // user1's first week: submitted
    Sheet(2, kMonday + 7, 3);  // user1's second week: accepted, locked
  }
  struct Row {
    std::int64_t project = 0;
    double date = 0, amount = 0;
    int sheetstate = -1;
    bool found = false;
  };
  // An id that is not stored gives the default row with found false. The update test relies on
  // this: for entry 999 the rows before and after are both defaults and compare equal.
  Row Stored(std::int64_t id) {
    Row row;
    Statement query(*connection, "SELECT project,date,amount,sheetstate FROM spendings WHERE id=?");
    query.BindInt64(1, id);
    if (!query.Step()) return row;
    row.found = true;
    row.project = query.ColumnInt64(0);
    row.date = query.ColumnDouble(1);
    row.amount = query.ColumnDouble(2);
    row.sheetstate = query.ColumnInt(3);
    return row;
  }
  // Asks the table itself, so the answer does not depend on which table the connection last
  // inserted into; 0 when there are no entries.
  std::int64_t LastEntry() { return Count("SELECT COALESCE(MAX(id),0) FROM spendings"); }
  // Every project's stored (time, expenses).
  std::map<std::int64_t, std::pair<double, double>> Totals() {
    // Keyed by project id, so comparing two of these maps catches a changed total on any project,
    // not just on the one booked.
    std::map<std::int64_t, std::pair<double, double>> totals;
    Statement rows(*connection, "SELECT id,timespent,expenses FROM projects");
    while (rows.Step()) totals[rows.ColumnInt64(0)] = {rows.ColumnDouble(1), rows.ColumnDouble(2)};
    return totals;
  }
  void ActAsAdmin() { connection->currentUser = &admin; }
};

TEST_F(EntryWritesTest, InsertChecks) {
  // The right reaches A and B by inheritance but stops at Closed, which gives boss one allowed and
  // one refused case below.
  GrantProject(p, UserAccessor(boss), 0x801, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // actor makes the booking, user is the one it is for. sheetstate is compared just for accepted
  // bookings; in the refused cases it is a filler.
  const struct {
    std::string name;
    std::int64_t actor, user, project;
    double date, amount;
    int type, expected, sheetstate;
  } cases[] = {
      {"own entry with right 4", 2, 2, a, kMonday + 1, 2, 1, 0, 1},
      {"Saturday is still the submitted week", 2, 2, a, kMonday + 5, 2, 1, 0, 1},
      {"a week without a sheet", 2, 2, a, kMonday + 14, 2, 1, 0, 0},
      {"for another user with right 4 only", 2, worker, a, kMonday + 14, 2, 1, 8, 0},
      {"for another user with 0x801", boss, worker, a, kMonday + 14, 2, 1, 0, 0},
      {"0x801 on Alpha is none on Closed", boss, worker, closed, kMonday + 14, 2, 1, 8, 0},
      {"the protected user, even for the administrator", 1, 1, a, kMonday + 14, 2, 1, 15, 0},
      {"the Sunday before an accepted week's Monday", 2, 2, a, kMonday + 6, 2, 1, 16, 0},
      {"the accepted week's Monday", 2, 2, a, kMonday + 7, 2, 1, 16, 0},
      {"an unknown project", 2, 2, 999, kMonday + 14, 2, 1, 301, 0},
      {"a disabled project is no insert check", 2, 2, off, kMonday + 14, 2, 1, 0, 0},
      {"an unknown user", 1, 777, a, kMonday + 14, 2, 1, 301, 0},
      {"no entry type", 1, 2, a, kMonday + 14, 2, 3, 306, 0},
      {"an amount that is no number", 1, 2, a, kMonday + 14, nan, 1, 306, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.actor == 1)
      ActAsAdmin();
    else
      ActAs(c.actor);
    // Accepted bookings of earlier cases stay in the table, so each case compares with the counts
    // taken right before it.
    const std::int64_t before = Entries();
    const auto totals = Totals();
    const std::int64_t lastUsed = Count("SELECT COUNT(*) FROM useruse");
    Spending spending = Record(c.user, c.project, c.date, c.amount, c.type);
    EXPECT_EQ(connection->InsertSpending(spending), c.expected);
    if (c.expected == 0) {
      // Stops the test when nothing was added, since LastEntry() would then return the entry of an
      // earlier case.
      ASSERT_EQ(Entries(), before + 1);
      const Row row = Stored(LastEntry());
      EXPECT_EQ(row.project, c.project);
      // Record() sets no sheet state; the value comes from the sheet of the entry's week: 1 in the
      // submitted week, 0 where there is no sheet.
      EXPECT_EQ(row.sheetstate, c.sheetstate);
    } else {
      EXPECT_EQ(Entries(), before);
      EXPECT_EQ(Totals(), totals);
      // A refused booking must not leave a trace in useruse either.
      EXPECT_EQ(Count("SELECT COUNT(*) FROM useruse"), lastUsed);
    }
  }
}

TEST_F(EntryWritesTest, UpdateChecks) {
  // Four starting points for user1: an entry it may change, one of another user, one on a disabled
  // project and one in the accepted week.
  const std::int64_t own = Entry(2, a, kMonday + 1, 2, 1, 1);
  const std::int64_t others = Entry(worker, a, kMonday + 1, 2);
  const std::int64_t onOff = Entry(2, off, kMonday + 1, 2, 1, 1);
  const std::int64_t locked = Entry(2, a, kMonday + 8, 2, 1, 3);
  // project and date are where the update would put the entry. When they differ from the stored
  // ones both ends are checked, so a move fails if either its old or its new place is closed to
  // the user.
  const struct {
    std::string name;
    std::int64_t id, project;
    double date;
    int type, expected;
  } cases[] = {
      {"another user's entry with right 4 only", others, a, kMonday + 1, 1, 8},
      {"an entry of a disabled project", onOff, a, kMonday + 1, 1, 13},
      {"an entry of an accepted week", locked, a, kMonday + 8, 1, 16},
      {"moving into an accepted week", own, a, kMonday + 8, 1, 16},
      {"moving out of an accepted week", locked, a, kMonday + 14, 1, 16},
      {"an unknown entry", 999, a, kMonday + 1, 1, 301},
      {"moving onto a project without the booking right", own, closed, kMonday + 1, 1, 8},
      {"moving onto a disabled project", own, off, kMonday + 1, 1, 13},
      {"moving onto an unknown project", own, 999, kMonday + 1, 1, 301},
      {"a record of the other entry type", own, a, kMonday + 1, 2, 306},
  };
  ActAs(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Row before = Stored(c.id);
    const auto totals = Totals();
    // The log check at the end of the loop must see the messages of this case alone.
    log.Clear();
    // The amount of 5 differs from the 2 stored in each entry, so a write that went through
    // despite the refusal would be noticed.
    Spending spending = Record(2, c.project, c.date, 5, c.type);
    spending.id = c.id;
    EXPECT_EQ(connection->UpdateSpending(spending), c.expected);
    const Row after = Stored(c.id);
    EXPECT_EQ(after.amount, before.amount);
    EXPECT_EQ(after.project, before.project);
    EXPECT_EQ(after.date, before.date);
    EXPECT_EQ(Totals(), totals);
    // An unknown entry or project is logged as an internal error; the other refusals are ordinary
    // answers and must not be.
    EXPECT_EQ(log.Contains("Internal error, code: 301", LOG_ERROR), c.expected == 301);
  }

  // A permitted move takes the sheet state of its new week.
  Spending spending = Record(2, b, kMonday + 14, 4);
  spending.id = own;
  // The entry leaves the submitted week with state 1 for a week without a sheet, so its state
  // falls back to 0.
  EXPECT_EQ(connection->UpdateSpending(spending), 0);
  const Row moved = Stored(own);
  EXPECT_EQ(moved.project, b);
  EXPECT_EQ(moved.date, kMonday + 14);
  EXPECT_EQ(moved.amount, 4);
  EXPECT_EQ(moved.sheetstate, 0);
}

// The record names user 2 and no planning, while the stored entry belongs to worker and is
// planned. Project, date and amount come from the record, but the owner, the type and the planning
// flag stay as stored.
TEST_F(EntryWritesTest, UpdateKeepsUserTypeAndPlanning) {
  ActAsAdmin();
  const std::int64_t id = Entry(worker, a, kMonday + 14, 2);
  Exec("UPDATE spendings SET planning=1 WHERE id=" + std::to_string(id));
  Spending spending = Record(2, b, kMonday + 15, 3);
  spending.id = id;
  spending.planning = false;
  ASSERT_EQ(connection->UpdateSpending(spending), 0);
  EXPECT_EQ(Count("SELECT user FROM spendings WHERE id=" + std::to_string(id)), worker);
  EXPECT_EQ(Count("SELECT spendingtype FROM spendings WHERE id=" + std::to_string(id)), 1);
  EXPECT_EQ(Count("SELECT planning FROM spendings WHERE id=" + std::to_string(id)), 1);
}

TEST_F(EntryWritesTest, TotalsFollowInsertUpdateMoveAndDelete) {
  ActAsAdmin();
  Spending time = Record(2, a, kMonday + 14, 2);
  ASSERT_EQ(connection->InsertSpending(time), 0);
  const std::int64_t timeId = LastEntry();
  EXPECT_EQ(Time(a), 2);
  EXPECT_EQ(Time(p), 2);
  // An entry counts on its project and on each ancestor up to the root, so 2 h on A show on A,
  // Alpha and Projects, but not on the sibling B.
  EXPECT_EQ(Time(1), 2);
  EXPECT_EQ(Time(b), 0);

  // From 2 h on A to 3 h on its sibling B: Alpha ends 1 h higher.
  Spending moved = Record(2, b, kMonday + 14, 3);
  moved.id = timeId;
  // The old amount leaves the old branch and the new one joins the new branch: A 2 - 2 = 0, B 0 +
  // 3 = 3, Alpha and the root 2 - 2 + 3 = 3.
  ASSERT_EQ(connection->UpdateSpending(moved), 0);
  EXPECT_EQ(Time(a), 0);
  EXPECT_EQ(Time(b), 3);
  EXPECT_EQ(Time(p), 3);
  EXPECT_EQ(Time(1), 3);

  // The amount alone: B and each ancestor rise by the difference.
  moved.amount = 5;
  // Here 5 - 3 = 2 h are added. Adding the whole new amount would give 8.
  ASSERT_EQ(connection->UpdateSpending(moved), 0);
  EXPECT_EQ(Time(b), 5);
  EXPECT_EQ(Time(p), 5);
  EXPECT_EQ(Time(1), 5);

  // Type 2 goes into the expenses column and climbs the same ancestors, leaving the time alone.
  Spending cost = Record(2, a, kMonday + 14, 20, 2);
  ASSERT_EQ(connection->InsertSpending(cost), 0);
  const std::int64_t costId = LastEntry();
  EXPECT_EQ(Expenses(a), 20);
  EXPECT_EQ(Expenses(p), 20);
  EXPECT_EQ(Expenses(1), 20);
  EXPECT_EQ(Time(a), 0);

  // A record of the wrong type moves nothing between time and cost.
  Spending wrongType = Record(2, a, kMonday + 14, 20, 1);
  wrongType.id = costId;
  EXPECT_EQ(connection->UpdateSpending(wrongType), 306);
  EXPECT_EQ(Expenses(a), 20);
  EXPECT_EQ(Time(a), 0);

  // One call deletes a time and a cost entry, and each is taken from its own column. Afterwards
  // every project is back at zero.
  ASSERT_EQ(connection->DeleteSpendings({timeId, costId}), 0);
  for (const auto& [id, sums] : Totals()) {
    EXPECT_EQ(sums.first, 0) << id;
    EXPECT_EQ(sums.second, 0) << id;
  }
  EXPECT_EQ(Entries(), 0);
}

TEST_F(EntryWritesTest, DeleteIsAllOrNothing) {
  ActAs(2);
  Spending first = Record(2, a, kMonday + 14, 1.5);
  ASSERT_EQ(connection->InsertSpending(first), 0);
  const std::int64_t x = LastEntry();
  // Stored directly because InsertSpending refuses this week with 16. Its hour is therefore in no
  // total.
  const std::int64_t lockedEntry = Entry(2, a, kMonday + 8, 1, 1, 3);
  Spending third = Record(2, b, kMonday + 15, 2);
  ASSERT_EQ(connection->InsertSpending(third), 0);
  const std::int64_t y = LastEntry();
  const auto totals = Totals();

  const struct {
    std::string name;
    std::vector<std::int64_t> ids;
    int expected;
  } refused[] = {
      {"a locked entry among others", {x, lockedEntry, y}, 16},
      {"an unknown id among others", {x, 999, y}, 301},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connection->DeleteSpendings(c.ids), c.expected);
    EXPECT_EQ(Entries(), 3);
    EXPECT_EQ(Totals(), totals);
  }
  EXPECT_EQ(connection->DeleteSpendings({}), 0);
  EXPECT_EQ(Entries(), 3);

  // A repeated id is subtracted and deleted once.
  EXPECT_EQ(connection->DeleteSpendings({x, x}), 0);
  EXPECT_EQ(Entries(), 2);
  // Zero although the locked entry is still on A, since that one was never counted; the two
  // entries left are it and y.
  EXPECT_DOUBLE_EQ(Time(a), 0);
  EXPECT_DOUBLE_EQ(Time(b), 2);
  EXPECT_DOUBLE_EQ(Time(p), 2);
  EXPECT_DOUBLE_EQ(Time(1), 2);
}

TEST_F(EntryWritesTest, DeleteChecksEachEntry) {
  const std::int64_t others = Entry(worker, a, kMonday + 14, 1);
  const std::int64_t onOff = Entry(2, off, kMonday + 14, 1);
  ActAs(2);
  // Right 4 covers the user's own entries alone, hence 8 for the worker's. The own entry on the
  // disabled project fails with 13, although a new booking there is accepted.
  EXPECT_EQ(connection->DeleteSpendings({others}), 8);
  EXPECT_EQ(connection->DeleteSpendings({onOff}), 13);
  EXPECT_EQ(Entries(), 2);
  // The manager's right on the project lets it delete the worker's entry.
  GrantProject(p, UserAccessor(boss), 0x801, 1);
  ActAs(boss);
  EXPECT_EQ(connection->DeleteSpendings({others}), 0);
  EXPECT_EQ(Entries(), 1);
}

TEST_F(EntryWritesTest, CustomValuesAreStoredByTheFieldsDatatype) {
  const std::int64_t text = AddField(0, 1);
  const std::int64_t number = AddField(1, 1);
  const std::int64_t list = AddField(2, 1);
  const std::int64_t costText = AddField(0, 2);
  AddField(0, 1, false);  // disabled: no column is written
  const std::int64_t category = AddCategory(list, rootCategory[list]);
  ActAsAdmin();

  // Inside the lambda text and number are its parameters, not the field ids of the same names
  // above.
  auto value = [](int datatype, const std::string& text, double number, std::int64_t id) {
    LogFieldData data;
    data.datatype = datatype;
    data.text = text;
    data.value = number;
    data.id = id;
    return data;
  };
  Spending spending = Record(2, a, kMonday + 14, 1);
  // Values are matched by position to the enabled fields of the entry's type: text, number, list.
  // The cost field and the disabled one take no place, so three values are complete.
  spending.customs = {value(0, "", 0, 0), value(1, "", 2.5, 0), value(2, "", 0, category)};
  ASSERT_EQ(connection->InsertSpending(spending), 0);
  const std::string id = std::to_string(LastEntry());
  const std::string where = " FROM spendings WHERE id=" + id;
  EXPECT_EQ(Count("SELECT custom" + std::to_string(text) + " IS NOT NULL" + where), 1);  // empty text, not NULL
  EXPECT_EQ(connection->QueryDouble("SELECT custom" + std::to_string(number) + where), 2.5);
  EXPECT_EQ(Count("SELECT custom" + std::to_string(list) + where), category);
  // The column exists for every entry, but a time entry leaves the cost field's column NULL.
  EXPECT_EQ(Count("SELECT custom" + std::to_string(costText) + " IS NULL" + where), 1);

  spending.id = LastEntry();
  spending.customs = {value(0, "changed", 0, 0), value(1, "", 4, 0), value(2, "", 0, 0)};
  ASSERT_EQ(connection->UpdateSpending(spending), 0);
  Statement row(*connection, "SELECT custom" + std::to_string(text) + where);
  ASSERT_TRUE(row.Step());
  EXPECT_EQ(row.ColumnText(0), "changed");
  EXPECT_EQ(connection->QueryDouble("SELECT custom" + std::to_string(number) + where), 4);

  // One value short of the fields: refused rather than guessed.
  spending.customs.pop_back();
  // Two values for three fields. With values matched by position, a short list could put one under
  // the wrong field.
  EXPECT_EQ(connection->UpdateSpending(spending), 306);
  Spending shortRecord = Record(2, a, kMonday + 14, 1);
  // No values at all is just as short; the same record is accepted in the tests above because they
  // define no fields.
  EXPECT_EQ(connection->InsertSpending(shortRecord), 306);
}

TEST_F(EntryWritesTest, CheckSpendingEditableReadsTheStoredEntry) {
  const std::int64_t own = Entry(2, a, kMonday + 14, 1);
  // The entry itself has sheet state 0, so the 16 below comes from the accepted sheet of its week,
  // found by user and date.
  const std::int64_t locked = Entry(2, a, kMonday + 8, 1);
  ActAs(2);
  // The check is made on a tree loaded beforehand for the acting user; the writes in the other
  // tests are called without this step.
  connection->LoadProjects(false);
  EXPECT_EQ(connection->CheckSpendingEditable(own), 0);
  EXPECT_EQ(connection->CheckSpendingEditable(locked), 16);
  // An unknown entry throws here, whereas UpdateSpending and DeleteSpendings return 301 for it.
  EXPECT_THROW(connection->CheckSpendingEditable(999), EQuillbook);

  // An internal connection passes the rights but not a project that is gone.
  const std::int64_t lost = Entry(2, 999, kMonday + 14, 1);
  // From here on rights are not asked for, yet the project must still be found: the entry on 999
  // throws with 301.
  connection->internal = true;
  EXPECT_EQ(connection->CheckSpendingEditable(own), 0);
  try {
    connection->CheckSpendingEditable(lost);
    FAIL() << "no exception";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, 301);
  }
  connection->internal = false;
}

}  // namespace
