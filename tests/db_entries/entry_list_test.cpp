// The entry list query: paging, sort keys, filters, the all-users right and
// the rows it reads.
#include <limits>

#include "entries_fixture.h"

namespace {

// Entries are stored through plain SQL, a SpendingData request is filled in and handed to
// ListSpendings, and the ids, totals and fields that the call writes back into the request are
// compared. The tests share one connection whose project tree, fields and categories sit in
// memory, so custom fields, categories and grants are made first, then the caches are loaded, then
// the list is asked for. Entries themselves may change between two queries without a reload. The
// acting user is the administrator, id 1, unless a test switches to worker.
class EntryListTest : public EntriesTest {
 protected:
  // Entries of the current user (admin) dated base, base + 1, ... so that
  // sorting by date ascending gives them in insertion order.
  std::vector<std::int64_t> Rows(int count) {
    std::vector<std::int64_t> ids;
    // One transaction around up to 400 inserts; outside it every insert would commit on its own
    // and slow the paging cases down.
    Exec("BEGIN");
    for (int i = 0; i < count; ++i) ids.push_back(Entry(1, a, 40000 + i, 1));
    Exec("COMMIT");
    return ids;
  }
  // The plain request that the tests vary: page size -1 with start 0 gives every row, a start of
  // -1 asks for the last page. Filters and the all-users flag keep their defaults, so such a
  // request lists the current user's own entries.
  SpendingData Request(int pageSize, int start) {
    SpendingData data;
    data.pageSize = pageSize;
    data.start = start;
    data.sortKey = "date";
    data.sortDir = 1;
    return data;
  }
};

// Rows are counted no further than one past ten pages after the start: with page size 15 and start
// 30 that is 30 + 10 * 15 + 1 = 181, and reaching it sets more. The same sum explains the last
// case, where a page size of 0 gives 0 + 0 + 1 = 1 with more set, although ten rows exist.
TEST_F(EntryListTest, PagingModes) {
  // The first line of members is the stored row count and the request, the second the slice of
  // inserted ids expected back along with the count, and startAfter is what the call leaves in
  // data.start.
  const struct {
    int rows, pageSize, start;
    int firstRow, itemCount, total;
    bool more;
    int startAfter;
  } cases[] = {
      {100, 15, 30, 30, 15, 100, false, 30},  // a page in the middle
      {400, 15, 30, 30, 15, 181, true, 30},   // counting stops ten pages after the start
      {40, 15, 30, 30, 10, 40, false, 30},    // a short last page
      {31, 15, -1, 30, 1, 31, false, 30},     // last page holding one row
      {30, 15, -1, 15, 15, 30, false, 15},    // last page exactly full
      {0, 15, -1, 0, 0, 0, false, 0},         // last page of nothing
      {10, -1, 0, 0, 10, 10, false, 0},       // every row
      {10, 0, -1, 0, 10, 10, false, 0},       // last page without a page size: every row
      {10, -3, -1, 0, 10, 10, false, 0},
      {10, 0, 0, 0, 0, 1, true, 0},           // a page of no rows
  };
  LoadCaches();
  for (const auto& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + " pageSize " + std::to_string(c.pageSize) + " start " +
                 std::to_string(c.start));
    // Each case needs exactly its own number of rows. The caches loaded before the loop stay
    // valid, because entries are not part of them.
    Exec("DELETE FROM spendings");
    const std::vector<std::int64_t> ids = Rows(c.rows);
    SpendingData data = Request(c.pageSize, c.start);
    connection->ListSpendings(data, 1);
    // Ids were collected in date order, so the expected page is a plain slice of them; with no
    // rows both ends are ids.begin() and the slice is empty.
    const std::vector<std::int64_t> expected(ids.begin() + c.firstRow, ids.begin() + c.firstRow + c.itemCount);
    EXPECT_EQ(Ids(data), expected);
    EXPECT_EQ(data.total, c.total);
    EXPECT_EQ(data.more, c.more);
    // A start of -1 is replaced by the real offset of the last page. For 31 rows of 15 that is 30,
    // for 30 rows it is 15, since a full last page must not be followed by an empty one.
    EXPECT_EQ(data.start, c.startAfter);
  }
}

// The same SpendingData goes through twice. The second call has to drop the rows and the count of
// the first, or there would be ten items here.
TEST_F(EntryListTest, ARepeatedQueryStartsAfresh) {
  Rows(5);
  LoadCaches();
  SpendingData data = Request(-1, 0);
  connection->ListSpendings(data, 1);
  connection->ListSpendings(data, 1);
  EXPECT_EQ(data.items.size(), 5u);
  EXPECT_EQ(data.total, 5);
}

// With eachRow set, each entry goes to the callback in list order and items stays empty, so a long
// list need not be held in memory. The total is still counted.
TEST_F(EntryListTest, RowsHandedOnAsTheyAreReadAreNotKept) {
  const std::vector<std::int64_t> ids = Rows(40);
  LoadCaches();
  SpendingData data = Request(-1, 0);
  std::vector<std::int64_t> seen;
  data.eachRow = [&seen](const Spending& entry) { seen.push_back(entry.id); };
  connection->ListSpendings(data, 1);
  EXPECT_EQ(seen, ids);
  EXPECT_TRUE(data.items.empty());
  EXPECT_EQ(data.total, 40);
}

TEST_F(EntryListTest, SortKeysComeFromAFixedList) {
  const std::int64_t text = AddField(0, 1);
  const std::int64_t costText = AddField(0, 2);
  // amount, project and text value each order the rows differently.
  const std::int64_t e1 = Entry(1, b, 40003, 1);
  const std::int64_t e2 = Entry(1, a, 40001, 3);
  const std::int64_t e3 = Entry(1, closed, 40002, 2);
  // The three rows now order differently under each key: by date e2, e3, e1; by amount e1, e3, e2;
  // by project e2, e1, e3; by text e3, e1, e2. A key that was silently ignored would therefore
  // show up as the date order.
  Exec("UPDATE spendings SET custom" + std::to_string(text) + "='b' WHERE id=" + std::to_string(e1));
  Exec("UPDATE spendings SET custom" + std::to_string(text) + "='c' WHERE id=" + std::to_string(e2));
  Exec("UPDATE spendings SET custom" + std::to_string(text) + "='a' WHERE id=" + std::to_string(e3));
  LoadCaches();
  const std::string textKey = "custom" + std::to_string(text);
  // keyAfter is the sort key the request holds after the call. A key outside the accepted ones is
  // replaced by "date" while the direction is kept, so the caller can see which order it really
  // got.
  const struct {
    std::string key;
    int dir;
    std::vector<std::int64_t> order;
    std::string keyAfter;
  } cases[] = {
      {"date", 1, {e2, e3, e1}, "date"},
      {"date", 0, {e1, e3, e2}, "date"},  // any direction but 1 descends
      {"amount", 1, {e1, e3, e2}, "amount"},
      {"prj", 1, {e2, e1, e3}, "prj"},  // by project id: a < b < closed
      {textKey, 1, {e3, e1, e2}, textKey},
      {"custom" + std::to_string(costText), 1, {e2, e3, e1}, "date"},  // a field of the other type
      {"", 1, {e2, e3, e1}, "date"},
      {"amount; DROP TABLE spendings", 1, {e2, e3, e1}, "date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.dir));
    SpendingData data = Request(-1, 0);
    data.sortKey = c.key;
    data.sortDir = c.dir;
    connection->ListSpendings(data, 1);
    EXPECT_EQ(Ids(data), c.order);
    EXPECT_EQ(data.sortKey, c.keyAfter);
  }
  // The three entries are still there, so the text after the semicolon in the last key was not run
  // as SQL.
  EXPECT_EQ(Entries(), 3);
}

TEST_F(EntryListTest, SortByUser) {
  const std::int64_t mine = Entry(1, a, 40001, 1);
  const std::int64_t theirs = Entry(2, a, 40000, 1);
  LoadCaches();
  SpendingData data = Request(-1, 0);
  // Without this flag the entry of user 2 would be left out and there would be nothing to sort.
  data.allUsers = true;
  data.sortKey = "userid";
  // Descending tells the two keys apart: by user, 2 comes before 1, whereas a fallback to date
  // descending would put the entry of day 40001, which is mine, first.
  data.sortDir = 0;
  connection->ListSpendings(data, 1);
  EXPECT_EQ(Ids(data), (std::vector<std::int64_t>{theirs, mine}));
}

// A filter on a project takes in everything below it: Alpha also finds the entries on A and B, the
// root finds all four. With -1 there is no filter and data.project stays null, while a filter of 1
// gives the same rows but does set data.project to the root.
TEST_F(EntryListTest, ProjectFilterCoversTheSubtree) {
  const std::int64_t onA = Entry(1, a, 40000, 1);
  const std::int64_t onB = Entry(1, b, 40001, 1);
  const std::int64_t onP = Entry(1, p, 40002, 1);
  const std::int64_t onClosed = Entry(1, closed, 40003, 1);
  LoadCaches();
  const struct {
    std::int64_t filter;
    std::vector<std::int64_t> ids;
    bool project;
  } cases[] = {
      {-1, {onA, onB, onP, onClosed}, false},
      {1, {onA, onB, onP, onClosed}, true},
      {p, {onA, onB, onP}, true},
      {b, {onB}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    SpendingData data = Request(-1, 0);
    data.projectFilter = c.filter;
    connection->ListSpendings(data, 1);
    EXPECT_EQ(Ids(data), c.ids);
    EXPECT_EQ(data.project != nullptr, c.project);
    // Without a filter data.project is null and must not be followed.
    if (c.project) {
      EXPECT_EQ(data.project->id, c.filter);
    }
  }
}

TEST_F(EntryListTest, UnknownFilterProjectOrCategoryIs301) {
  // This is the one custom field of time entries here, so index 0 of customFilters below stands
  // for it and its id is looked up as a category.
  const std::int64_t list = AddField(2, 1);
  Entry(1, a, 40000, 1);
  LoadCaches();
  SpendingData data = Request(-1, 0);
  data.projectFilter = 999;
  // Caught by hand instead of with EXPECT_THROW because the code inside the exception matters too;
  // FAIL ends the test if nothing was thrown.
  try {
    connection->ListSpendings(data, 1);
    FAIL() << "no exception";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, 301);
  }
  SpendingData byCategory = Request(-1, 0);
  byCategory.customFilters.resize(1);
  byCategory.customFilters[0].datatype = 2;
  byCategory.customFilters[0].id = 999;
  try {
    connection->ListSpendings(byCategory, 1);
    FAIL() << "no exception";
  } catch (const EQuillbook& e) {
    EXPECT_EQ(e.code, 301);
  }
  (void)list;
}

// Both bounds are widened to whole days: from d + 0.7 starts at d, and to d + 6.2 runs up to but
// not including d + 7. So the entry at d + 6.99 is in, while those at d - 0.01 and d + 7 are out.
TEST_F(EntryListTest, DateRangeCoversWholeDays) {
  const double d = 40000;
  const std::int64_t before = Entry(1, a, d - 0.01, 1);
  const std::int64_t first = Entry(1, a, d, 1);
  const std::int64_t last = Entry(1, a, d + 6.99, 1);
  const std::int64_t after = Entry(1, a, d + 7, 1);
  LoadCaches();
  SpendingData data = Request(-1, 0);
  data.from = d + 0.7;
  data.to = d + 6.2;
  data.active = true;
  connection->ListSpendings(data, 1);
  EXPECT_EQ(Ids(data), (std::vector<std::int64_t>{first, last}));

  // What is no date is refused, never turned into SQL.
  SpendingData broken = Request(-1, 0);
  broken.from = std::numeric_limits<double>::quiet_NaN();
  broken.to = d;
  broken.active = true;
  EXPECT_THROW(connection->ListSpendings(broken, 1), EConvertError);

  // The same bounds with active left unset: the range is ignored and all four entries come back.
  SpendingData inactive = Request(-1, 0);
  inactive.from = d + 0.7;
  inactive.to = d + 6.2;
  connection->ListSpendings(inactive, 1);
  EXPECT_EQ(Ids(inactive), (std::vector<std::int64_t>{before, first, last, after}));
}

// Filters are matched to fields by position, in the order the fields were made: first, second,
// list. A datatype of -1 leaves its field unfiltered, and a list shorter than the fields filters
// just the leading ones.
TEST_F(EntryListTest, CustomFilters) {
  const std::int64_t first = AddField(0, 1);
  const std::int64_t second = AddField(0, 1);
  const std::int64_t list = AddField(2, 1);
  // The tree is root over top and other, with below under top, so a filter on top must also find
  // e2, which is stored with below.
  const std::int64_t top = AddCategory(list, rootCategory[list]);
  const std::int64_t below = AddCategory(list, top);
  const std::int64_t other = AddCategory(list, rootCategory[list]);
  // The value is spliced into the SQL as it stands, so callers pass text with its quotes and
  // category ids without.
  auto set = [this](std::int64_t entry, std::int64_t field, const std::string& value) {
    Exec("UPDATE spendings SET custom" + std::to_string(field) + "=" + value + " WHERE id=" + std::to_string(entry));
  };
  const std::int64_t e1 = Entry(1, a, 40000, 1);
  set(e1, first, "'xaby'"), set(e1, second, "'cd'"), set(e1, list, std::to_string(top));
  const std::int64_t e2 = Entry(1, a, 40001, 1);
  set(e2, first, "'ab'"), set(e2, second, "'xx'"), set(e2, list, std::to_string(below));
  const std::int64_t e3 = Entry(1, a, 40002, 1);
  set(e3, first, "'cd'"), set(e3, second, "'ab'"), set(e3, list, std::to_string(other));
  const std::int64_t e4 = Entry(1, a, 40003, 1);  // every custom column NULL
  LoadCaches();

  auto filter = [](int datatype, const std::string& text, std::int64_t id = 0) {
    LogFieldData value;
    value.datatype = datatype;
    value.text = text;
    value.id = id;
    return value;
  };
  // Text matches anywhere in the value: "ab" finds 'xaby' and 'ab' but not e3, which has it in the
  // second field. For "ab" with "cd" the answer is e1 alone; if the two texts were bound the wrong
  // way round, e3 would come back instead.
  const struct {
    std::string name;
    std::vector<LogFieldData> filters;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"text on the first field", {filter(0, "ab")}, {e1, e2}},
      {"each text its own placeholder", {filter(0, "ab"), filter(0, "cd")}, {e1}},
      {"empty text: column not NULL", {filter(0, "")}, {e1, e2, e3}},
      {"no filter", {filter(-1, "ab"), filter(-1, "cd"), filter(-1, "", top)}, {e1, e2, e3, e4}},
      {"category and its descendants", {filter(-1, ""), filter(-1, ""), filter(2, "", top)}, {e1, e2}},
      {"a leaf category", {filter(-1, ""), filter(-1, ""), filter(2, "", below)}, {e2}},
      {"text quotes stay text", {filter(0, "' OR 1=1 --")}, {}},
      {"extra entries add nothing", {filter(-1, ""), filter(-1, ""), filter(-1, ""), filter(0, "zz")}, {e1, e2, e3, e4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpendingData data = Request(-1, 0);
    data.customFilters = c.filters;
    connection->ListSpendings(data, 1);
    EXPECT_EQ(Ids(data), c.ids);
  }
}

// One entry fails on its sheet state (1 instead of 3), another is accepted but of type 2, so each
// condition drops exactly one row.
TEST_F(EntryListTest, OnlyAcceptedAndOnlyTheType) {
  Entry(1, a, 40000, 1, 1, 1);
  const std::int64_t accepted = Entry(1, a, 40001, 1, 1, 3);
  Entry(1, a, 40002, 5, 2, 3);
  LoadCaches();
  SpendingData data = Request(-1, 0);
  data.onlyAccepted = true;
  connection->ListSpendings(data, 1);
  EXPECT_EQ(Ids(data), (std::vector<std::int64_t>{accepted}));
  EXPECT_EQ(data.spendingtype, 1);
}

// Even the administrator gets nobody else's entries without asking for all users; the flag has to
// be set by the caller.
TEST_F(EntryListTest, OwnEntriesOnlyUnlessAllUsers) {
  const std::int64_t worker1 = Entry(2, a, 40000, 1);
  const std::int64_t mine = Entry(1, a, 40001, 1);
  LoadCaches();
  SpendingData own = Request(-1, 0);
  connection->ListSpendings(own, 1);
  EXPECT_EQ(Ids(own), (std::vector<std::int64_t>{mine}));
  SpendingData all = Request(-1, 0);
  all.allUsers = true;
  connection->ListSpendings(all, 1);
  EXPECT_EQ(Ids(all), (std::vector<std::int64_t>{worker1, mine}));
}

TEST_F(EntryListTest, AllUsersNeedsSeeAndSeeOthersOnTheScope) {
  Entry(1, a, 40000, 1);
  // Two bits are needed together: 0x400 or 0x800 alone and 0x1 alone are refused, while 0x401,
  // 0x404 and 0x801 pass. No project filter is set, so the grant on the root decides.
  const struct {
    std::int32_t rights;
    bool allowed;
  } cases[] = {{0x400, false}, {0x1, false}, {0x401, true}, {0x404, true}, {0x800, false}, {0x801, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rights);
    // Grants of the case before are removed, or their bits would add to those under test.
    Exec("DELETE FROM projectaccess WHERE accessor=" + std::to_string(UserAccessor(worker)));
    GrantProject(1, UserAccessor(worker), c.rights, 1);
    ActAs(worker);
    // The tree in memory carries the rights of a user, so it is loaded after both the grant and
    // the switch to worker.
    connection->LoadProjects(false);
    SpendingData data = Request(-1, 0);
    data.allUsers = true;
    auto previous = std::make_unique<Spending>();
    // A row left over from an earlier query. It shows that the right is checked before the request
    // is emptied.
    data.items.push_back(std::move(previous));
    if (c.allowed) {
      connection->ListSpendings(data, 1);
      EXPECT_EQ(data.total, 1);
    } else {
      try {
        connection->ListSpendings(data, 1);
        FAIL() << "no exception";
      } catch (const EQuillbook& e) {
        EXPECT_EQ(e.code, 8);
        EXPECT_EQ(data.items.size(), 1u);  // a refused request keeps its rows
      }
    }
    // The own entries need no right at all.
    SpendingData own = Request(-1, 0);
    EXPECT_NO_THROW(connection->ListSpendings(own, 1));
  }
}

TEST_F(EntryListTest, AllUsersListShowsOnlyProjectsWithTheRight) {
  // worker may see everybody's entries from the root down, but "Closed"
  // stops the inheritance and grants it nothing.
  GrantProject(1, UserAccessor(worker), 0x401, 1);
  const std::int64_t onA = Entry(2, a, 40000, 1);
  Entry(2, closed, 40001, 1);
  const std::int64_t onP = Entry(1, p, 40002, 1);
  Entry(1, closed, 40003, 1);
  ActAs(worker);
  connection->LoadProjects(false);
  SpendingData data = Request(-1, 0);
  data.allUsers = true;
  connection->ListSpendings(data, 1);
  EXPECT_EQ(Ids(data), (std::vector<std::int64_t>{onA, onP}));
  EXPECT_EQ(data.total, 2);  // hidden rows are not counted either

  // A grant on Closed itself shows its entries again.
  GrantProject(closed, UserAccessor(worker), 0x401, 1);
  // The new grant counts for this connection's list once the tree is loaded again; the total then
  // goes from 2 to 4 with the two entries on Closed.
  ActAs(worker);
  connection->LoadProjects(false);
  SpendingData again = Request(-1, 0);
  again.allUsers = true;
  connection->ListSpendings(again, 1);
  EXPECT_EQ(again.total, 4);
}

TEST_F(EntryListTest, RowsCarryTheirValuesAndCachedReferences) {
  const std::int64_t text = AddField(0, 1);
  const std::int64_t number = AddField(1, 1);
  const std::int64_t list = AddField(2, 1);
  AddField(0, 2);  // a cost field is no column of time entries
  const std::int64_t category = AddCategory(list, rootCategory[list]);
  const std::int64_t e = Entry(1, b, 40000.5, 2.5, 1, 1);
  Exec("UPDATE spendings SET custom" + std::to_string(text) + "='note', custom" + std::to_string(number) +
       "=7.25, custom" + std::to_string(list) + "=" + std::to_string(category) + " WHERE id=" + std::to_string(e));
  // Stored directly because a booking on an unknown project is refused with 301.
  const std::int64_t lost = Entry(1, 999, 40001, 1);  // its project no longer exists
  const std::int64_t empty = Entry(1, a, 40002, 1);   // NULL custom values
  LoadCaches();
  // Remembered so that the lookup of project 999 can be shown to add no entry to the cache.
  const std::size_t cached = connection->projectCache.size();
  SpendingData data = Request(-1, 0);
  connection->ListSpendings(data, 1);
  // An assertion that stops the test, since the lines below index three items.
  ASSERT_EQ(Ids(data), (std::vector<std::int64_t>{e, lost, empty}));

  const Spending& row = *data.items[0];
  ASSERT_NE(row.project, nullptr);
  EXPECT_EQ(row.project->id, b);
  EXPECT_DOUBLE_EQ(row.date, 40000.5);
  EXPECT_DOUBLE_EQ(row.amount, 2.5);
  EXPECT_EQ(row.user, 1);
  EXPECT_EQ(row.sheetstate, 1);
  // Three values for the three time fields, in the order the fields were made. Each is read from
  // the member that suits its datatype: text for 0, value for 1, id with the cached category for
  // 2.
  ASSERT_EQ(row.customs.size(), 3u);
  EXPECT_EQ(row.customs[0].datatype, 0);
  EXPECT_EQ(row.customs[0].text, "note");
  EXPECT_EQ(row.customs[1].datatype, 1);
  EXPECT_DOUBLE_EQ(row.customs[1].value, 7.25);
  EXPECT_EQ(row.customs[2].datatype, 2);
  EXPECT_EQ(row.customs[2].id, category);
  ASSERT_NE(row.customs[2].category, nullptr);
  EXPECT_EQ(row.customs[2].category->id, category);

  // A row whose project is gone is still listed, with a null project, so whoever shows the list
  // has to check the pointer.
  EXPECT_EQ(data.items[1]->project, nullptr);
  EXPECT_EQ(connection->projectCache.size(), cached);
  // NULL columns come back as empty text and as a null category, not as missing values; the
  // positions in customs stay the same.
  EXPECT_EQ(data.items[2]->customs[0].text, "");
  EXPECT_EQ(data.items[2]->customs[2].category, nullptr);
}

}  // namespace
