// The sample data loader and the installation's sample data script.
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "common/password_hash.h"
#include "sampledata_fixture.h"
#include "service/db/setting_names.h"
#include "service/db/stat_data.h"
#include "service/db/statement.h"

namespace {

// Rows per table that the script inserts, counted from its own lines.
std::map<std::string, std::int64_t> InsertsPerTable() {
  std::ifstream in(SampleScriptPath());
  std::map<std::string, std::int64_t> counts;
  // Counts one row for each line that starts with INSERT INTO, so the script must keep to one row
  // per statement and no indentation. A statement with several rows would be counted once.
  const std::regex insert("^INSERT INTO ([a-z]+)\\(");
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, insert)) ++counts[match[1]];
  }
  return counts;
}

TEST_F(SampleDataTest, LoadsIntoAFreshDatabaseWithNothingToRepair) {
  const TDateTime now = EncodeDateTime(2026, 12, 17, 9, 30, 0);  // a Thursday
  ScopedTestClock clock(now);
  const auto inserts = InsertsPerTable();
  std::map<std::string, std::int64_t> before;
  // The template already has rows in some of these tables, so the load is measured as an increase.
  for (const auto& [table, n] : inserts) before[table] = Count("SELECT COUNT(*) FROM " + table);

  // The log may be empty even when the load fails, hence the test before reading its first line.
  ASSERT_EQ(connection->LoadSampleData(SampleScriptPath()), 0) << (log.Errors().empty() ? "" : log.Errors()[0]);

  // Every row of the script is there, next to the template's fixed rows.
  for (const auto& [table, n] : inserts) {
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + table), before[table] + n) << table;
  }
  // If the script could not be read, the map would be empty and the loop above would check
  // nothing. at() throws in that case, so the test cannot pass by accident.
  EXPECT_EQ(inserts.at("users"), 10);
  EXPECT_EQ(inserts.at("projects"), 19);
  EXPECT_GE(inserts.at("spendings"), 300);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE notdel=1"), 1);

  log.Clear();
  // The load has to leave sheet states and project totals that already agree with the entries,
  // without a separate repair.
  CheckOnly();
  EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];

  // The script's weeks end with the week of "now", every weekday kept.
  const std::int64_t thisMonday = Monday(now);
  // The clock's Thursday, 17 December 2026, belongs to the week of Monday the 14th. The newest
  // entry lands on that Monday and the oldest eight weeks earlier, on 19 October.
  EXPECT_EQ(Count("SELECT CAST(MAX(date) AS INTEGER) FROM spendings"), thisMonday);
  EXPECT_EQ(Count("SELECT CAST(MIN(date) AS INTEGER) FROM spendings"), thisMonday - 8 * 7);
  // Day numbers of the same weekday have the same remainder by 7, so every sheet must still begin
  // on a Monday after the move.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM spendingsheets WHERE CAST(date AS INTEGER) % 7 <> " +
                  std::to_string(thisMonday % 7)),
            0);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT state) FROM spendingsheets"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projectnotes WHERE date < " + std::to_string(thisMonday - 8 * 7) +
                  " OR date > " + std::to_string(thisMonday + 1)),
            0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM projects WHERE due_date IS NOT NULL AND due_date < " +
                  std::to_string(thisMonday)),
            0);
  // Open due dates must stay NULL and not become a date by being moved.
  EXPECT_GT(Count("SELECT COUNT(*) FROM projects WHERE due_date IS NULL"), 0);

  // Each sample user logs in with the documented password.
  Statement users(*connection, "SELECT usr,pwd FROM users WHERE id>2");
  while (users.Step()) EXPECT_TRUE(VerifyPassword("demo", users.ColumnText(1))) << users.ColumnText(0);
}

TEST_F(SampleDataTest, ScriptRowsFitTogether) {
  ScopedTestClock clock(EncodeDate(2026, 12, 14));
  ASSERT_EQ(connection->LoadSampleData(SampleScriptPath()), 0);
  // Each query counts the rows that break one rule, so every result must be 0. Half hours are
  // tested by doubling: 1.5 gives 3 and passes, 1.25 gives 2.5 and is counted. The last query
  // subtracts the distinct pairs of user and date from all sheets, which leaves 0 only if no pair
  // occurs twice.
  const struct {
    const char* what;
    const char* orphans;
  } checks[] = {
      {"project without parent", "SELECT COUNT(*) FROM projects p WHERE super<>0 AND NOT EXISTS "
                                 "(SELECT 1 FROM projects q WHERE q.id=p.super)"},
      {"project without manager", "SELECT COUNT(*) FROM projects WHERE manager NOT IN (SELECT id FROM users)"},
      {"user without accessor", "SELECT COUNT(*) FROM users WHERE accessor NOT IN (SELECT id FROM accessors)"},
      {"user without manager", "SELECT COUNT(*) FROM users WHERE manager NOT IN (SELECT id FROM users)"},
      {"shared accessor", "SELECT COUNT(*) FROM groups WHERE accessor IN (SELECT accessor FROM users)"},
      {"member without accessor", "SELECT COUNT(*) FROM groupmembers WHERE memberacc NOT IN (SELECT id FROM "
                                  "accessors) OR groupacc NOT IN (SELECT accessor FROM groups)"},
      {"grant without project", "SELECT COUNT(*) FROM projectaccess WHERE project NOT IN (SELECT id FROM projects) "
                                "OR accessor NOT IN (SELECT id FROM accessors)"},
      {"entry without project or user", "SELECT COUNT(*) FROM spendings WHERE project NOT IN (SELECT id FROM "
                                        "projects) OR user NOT IN (SELECT id FROM users)"},
      {"entry on the super administrator", "SELECT COUNT(*) FROM spendings WHERE user=1"},
      {"entry on a disabled project",
       "SELECT COUNT(*) FROM spendings WHERE project IN (SELECT id FROM projects WHERE enabled=0)"},
      {"list field without one root", "SELECT COUNT(*) FROM logfields f WHERE datatype=2 AND "
                                      "(SELECT COUNT(*) FROM categories WHERE field=f.id AND supercat=0)<>1"},
      {"category outside its field", "SELECT COUNT(*) FROM categories c WHERE supercat<>0 AND NOT EXISTS "
                                     "(SELECT 1 FROM categories p WHERE p.id=c.supercat AND p.field=c.field)"},
      {"activity of another field", "SELECT COUNT(*) FROM spendings WHERE custom1 IS NOT NULL AND custom1 NOT IN "
                                    "(SELECT id FROM categories WHERE field=1 AND supercat<>0)"},
      {"expense type of another field", "SELECT COUNT(*) FROM spendings WHERE custom3 IS NOT NULL AND custom3 NOT "
                                        "IN (SELECT id FROM categories WHERE field=3 AND supercat<>0)"},
      {"required value missing", "SELECT COUNT(*) FROM spendings WHERE (spendingtype=1 AND custom1 IS NULL) OR "
                                 "(spendingtype=2 AND custom3 IS NULL)"},
      {"time entry not in half hours", "SELECT COUNT(*) FROM spendings WHERE spendingtype=1 AND "
                                       "(amount<=0 OR amount*2<>CAST(amount*2 AS INTEGER))"},
      {"two sheets of one week", "SELECT COUNT(*) - COUNT(DISTINCT user || '/' || date) FROM spendingsheets"},
  };
  for (const auto& check : checks) EXPECT_EQ(Count(check.orphans), 0) << check.what;
  // The custom field columns exist in both tables, typed by the field's datatype.
  for (const char* table : {"spendings", "useruse"}) {
    for (const char* column : {"custom1", "custom2", "custom3", "custom4"}) {
      EXPECT_TRUE(connection->ColumnExists(table, column)) << table << "." << column;
    }
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_table_info('spendings') WHERE name='custom2' AND type='TEXT'"), 1);
  // The fields load into the caches: two list fields with their roots.
  connection->ClearCaches();
  // The rows were loaded behind the caches, so these are cleared and filled again before they are
  // looked at.
  connection->LoadBaseData();
  connection->LoadCategories();
  EXPECT_EQ(connection->enabledLogFields.size(), 4u);
  // Asserted, because the next two lines index into the vector.
  ASSERT_EQ(connection->categoryRoots.size(), 2u);
  EXPECT_NE(connection->categoryRoots[0], nullptr);
  EXPECT_NE(connection->categoryRoots[1], nullptr);
}

// The demonstration company's money as its reports compute it: an hour
// costs TimeCostF (the default 20) times the activity's cost factor, so the
// factors must turn 20 into hourly rates and a month into a small company's
// month, not into millions.
TEST_F(SampleDataTest, ReportsShowASmallCompanysMoney) {
  ScopedTestClock clock(EncodeDate(2026, 12, 17));  // the entries run from 19 October to 14 December
  ASSERT_EQ(connection->LoadSampleData(SampleScriptPath()), 0);
  connection->ClearCaches();
  connection->LoadBaseData();
  connection->LoadProjects(false);
  connection->LoadCategories();
  // The limits below hold only for this hourly base, so a changed default should stop the test
  // here and not show up as odd rates.
  ASSERT_EQ(connection->configs[Setting::TimeCostF.Text()], "20");
  // Asks for monthly rows over all users, with the type, costing and split as parameters. There
  // are two list fields and so two category filters, neither of them set.
  const auto query = [&](std::int64_t spendingType, bool timeAsCost, std::int64_t splitBy) {
    StatData request;
    request.granularity = StatGranularity::Month;
    request.groupings = {StatCode::Period};
    request.spendingType = spendingType;
    request.timeAsCost = timeAsCost;
    request.splitBy = splitBy;
    request.allUsers = true;
    request.categoryFilters = {-1, -1};
    request.categoryFilterSet = {false, false};
    connection->QueryStatistics(request);
    // Had anything been left out, the sums would cover only part of the entries and the limits
    // would prove nothing.
    EXPECT_FALSE(request.dataLeftOut);
    return request;
  };

  // Each activity's hour costs what a small company charges.
  const std::int64_t activity = 1;
  const StatData hours = query(1, false, activity);
  const StatData cost = query(1, true, activity);
  // Both results must have the same activities in the same order, since the loop below uses one
  // column number for both.
  ASSERT_EQ(hours.splitValues, cost.splitValues);
  ASSERT_GE(hours.splitValues.size(), 5u);
  for (std::size_t column = 0; column < hours.splitValues.size(); ++column) {
    double h = 0, c = 0;
    for (const auto& [month, row] : hours.storage) h += row.GetValue(column);
    for (const auto& [month, row] : cost.storage) c += row.GetValue(column);
    // Also keeps the divisions below from dividing by zero.
    ASSERT_GT(h, 0);
    // With the base of 20, a rate from 40 to 200 means a cost factor between 2 and 10.
    EXPECT_GE(c / h, 40) << "activity " << hours.splitValues[column];
    EXPECT_LE(c / h, 200) << "activity " << hours.splitValues[column];
  }

  // The whole company's month: time as cost and the expenses, as the
  // statistics page sums them with every entry type. November lies wholly
  // inside the entries; ten people cannot spend more than 300,000 a month.
  const StatData months = query(-1, false, StatCode::None);
  // A month's key is month + 12 * year - 1, a running count of months: November 2026 is 24322,
  // December 24323, and January 2027 is 24324, which is 12 * 2027.
  const std::int64_t november = 11 + 12 * 2026 - 1;
  // Asserted first, because at() in the next line throws for a month without a row.
  ASSERT_EQ(months.storage.count({november}), 1u);
  EXPECT_GE(months.storage.at({november}).total, 20000);
  for (const auto& [month, row] : months.storage) EXPECT_LE(row.total, 300000) << "month " << month[0];
}

// Spreadsheets read the statistics downloads by column position, so the
// split columns come in the order of each column's first entry by date, then
// by entry id, whichever index the statement happens to be read through.
TEST_F(SampleDataTest, SplitColumnsComeInTheOrderOfTheirFirstEntry) {
  ScopedTestClock clock(EncodeDate(2026, 12, 17));
  ASSERT_EQ(connection->LoadSampleData(SampleScriptPath()), 0);
  connection->ClearCaches();
  connection->LoadBaseData();
  connection->LoadProjects(false);
  connection->LoadCategories();
  const Project* root = connection->rootProject;
  const std::int64_t activityField = 1, activityRoot = 1;
  struct Entry {
    std::int64_t project, user, activity;
  };
  std::vector<Entry> entries;  // the time entries by date, then id
  {
    // The expected column order comes from this plain query, independent of how QueryStatistics
    // reads the table.
    Statement rows(*connection, "SELECT project,user,custom1 FROM spendings WHERE spendingtype=1 ORDER BY date,id");
    while (rows.Step()) entries.push_back({rows.ColumnInt64(0), rows.ColumnInt64(1), rows.ColumnInt64(2)});
  }
  // Climbs to the project directly below the root, because a split by project has one column for
  // each of those. The time entries must therefore be booked below the root, never on the root
  // itself.
  const auto topProject = [&](const Entry& e) {
    const Project* p = connection->FindProject(e.project);
    while (p->parent != root) p = p->parent;
    return p->id;
  };
  // The same climb within the activities, ended by the root category's id. It relies on each time
  // entry having an activity below that root.
  const auto topActivity = [&](const Entry& e) {
    const Category* c = connection->categoryById.at(e.activity);
    while (c->parent->id != activityRoot) c = c->parent;
    return c->id;
  };
  // Pairs each split with the function that tells which column value an entry belongs to.
  const struct {
    const char* split;
    std::int64_t splitBy;
    std::function<std::int64_t(const Entry&)> valueOf;
  } splits[] = {
      {"sub-projects", StatCode::Project, topProject},
      {"users", StatCode::User, [](const Entry& e) { return e.user; }},
      {"activities", activityField, topActivity},
  };
  const auto query = [&](std::int64_t splitBy) {
    StatData request;
    request.granularity = StatGranularity::Month;
    request.groupings = {StatCode::Period};
    request.spendingType = SpendingType::Time;
    request.splitBy = splitBy;
    request.allUsers = true;
    request.categoryFilters = {-1, -1};
    request.categoryFilterSet = {false, false};
    connection->QueryStatistics(request);
    return request;
  };
  // The statistics index reads a day's entries by project; without it the
  // table is read by entry id.
  for (const bool withIndex : {true, false}) {
    if (!withIndex) Exec("DROP INDEX spendings_statistics");
    for (const auto& each : splits) {
      SCOPED_TRACE(std::string(each.split) + (withIndex ? ", through the statistics index" : ", by entry id"));
      std::vector<std::int64_t> firstMet;
      for (const Entry& e : entries) {
        const std::int64_t value = each.valueOf(e);
        // Keeps each value once, at the place where it first turns up: entries with 5, 7, 5, 9
        // give the columns 5, 7, 9.
        if (std::find(firstMet.begin(), firstMet.end(), value) == firstMet.end()) firstMet.push_back(value);
      }
      const StatData result = query(each.splitBy);
      EXPECT_EQ(result.splitValues, firstMet);
      // The sums move with their columns: each column holds its own value's hours.
      for (std::size_t column = 0; column < firstMet.size(); ++column) {
        // One side adds a column over all months, the other adds the raw entries with that value.
        // Columns put in order without their sums would have the right headings but fail here.
        double expected = 0, summed = 0;
        for (const auto& [month, row] : result.storage) summed += row.GetValue(column);
        Statement hours(*connection, "SELECT project,user,custom1,amount FROM spendings WHERE spendingtype=1");
        while (hours.Step()) {
          const Entry e{hours.ColumnInt64(0), hours.ColumnInt64(1), hours.ColumnInt64(2)};
          if (each.valueOf(e) == firstMet[column]) expected += hours.ColumnDouble(3);
        }
        EXPECT_DOUBLE_EQ(summed, expected) << "column " << column;
        // The map from value to column has to follow the new order too, or lookups by value would
        // reach another column's sums.
        EXPECT_EQ(result.splitColumnOf.at(firstMet[column]), static_cast<int>(column));
      }
    }
  }
  std::vector<std::string> names;
  for (const std::int64_t id : query(StatCode::Project).splitValues) names.push_back(connection->FindProject(id)->name);
  // Fixed names tie the order to the script's content. The index is gone by now, so the result
  // comes from reading the table without it.
  EXPECT_EQ(names, (std::vector<std::string>{"Internal", "Development", "Customer projects"}));
}

TEST_F(SampleDataTest, DatesMoveByWholeWeeksUpToNow) {
  const std::string script = dir.path() + "dates.sql";
  // The lines end in CR LF, LF and a lone CR, and the loader has to split at each of them. The
  // entry falls in the week of Monday 40511, which is 29 November 2010; its quarter of a day must
  // survive the move.
  WriteFileBytes(script,
                 "INSERT INTO spendings(id,project,date,amount,user,spendingtype) VALUES(100,1,40511.25,1,2,1);\r\n"
                 "INSERT INTO spendingsheets(id,date,user,state) VALUES(100,40511,2,3);\n"
                 "INSERT INTO projects(id,name,super,manager,due_date) VALUES(100,'due',1,1,40520);\r"
                 "INSERT INTO projects(id,name,super,manager,due_date) VALUES(101,'open',1,1,NULL);\n"
                 "INSERT INTO projectnotes(id,project,user,date,content) VALUES(100,1,1,40509.5,'n');\n");
  // The shift is the distance between the two Mondays. Thursday 2 December 2010 is still in the
  // entry's week and gives 0, the following Monday gives 7, and 13 January 2011 belongs to Monday
  // the 10th, 42 days on.
  const struct {
    TDateTime now;
    int shift;
  } cases[] = {
      {EncodeDateTime(2010, 12, 2, 23, 59, 0), 0},
      {EncodeDate(2010, 12, 6), 7},
      {EncodeDateTime(2011, 1, 13, 8, 0, 0), 42},
      {EncodeDate(2010, 11, 29), 0},
  };
  for (const auto& c : cases) {
    // The script uses fixed ids, so the rows of the previous pass have to go before it can be
    // loaded again.
    Exec("DELETE FROM spendings; DELETE FROM spendingsheets; DELETE FROM projectnotes; DELETE FROM projects WHERE "
         "id>=100");
    ScopedTestClock clock(c.now);
    ASSERT_EQ(connection->LoadSampleData(script), 0);
    EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT date FROM spendings WHERE id=100"), 40511.25 + c.shift);
    EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT date FROM spendingsheets WHERE id=100"), 40511 + c.shift);
    EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT due_date FROM projects WHERE id=100"), 40520 + c.shift);
    EXPECT_EQ(Count("SELECT due_date IS NULL FROM projects WHERE id=101"), 1);
    // The note lies on the Saturday before the entry's week, yet it moves by the same number of
    // days, so the distances between the rows are kept.
    EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT date FROM projectnotes WHERE id=100"), 40509.5 + c.shift);
    // The entry took its week's sheet state and the totals count it.
    EXPECT_EQ(Count("SELECT sheetstate FROM spendings WHERE id=100"), 3);
    // Stays 1 in every pass, although the root's total is not reset in between: the load recounts
    // it instead of adding.
    EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT timespent FROM projects WHERE id=1"), 1);
  }
}

TEST_F(SampleDataTest, CommentsAndBlankLinesAreSkipped) {
  ScopedTestClock clock(EncodeDate(2010, 11, 30));
  const std::string script = dir.path() + "comments.sql";
  // The indented comment contains a statement that would drop the users if only comments at the
  // start of a line were recognised. The last line has neither a semicolon nor a line end and must
  // still run.
  WriteFileBytes(script,
                 "\xEF\xBB\xBF-- a script saved with a byte-order mark\n"
                 "   -- indented comment: DROP TABLE users;\n"
                 "\t\n"
                 "\n"
                 "  INSERT INTO accessors(id,type) VALUES(50,1); -- a statement with a comment runs\t\n"
                 "INSERT INTO accessors(id,type) VALUES(51,1)");
  ASSERT_EQ(connection->LoadSampleData(script), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM accessors WHERE id IN (50,51)"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users"), 2);
}

TEST_F(SampleDataTest, AFailureLeavesNothingLoaded) {
  ScopedTestClock clock(EncodeDate(2026, 12, 14));
  const std::string broken = dir.path() + "broken.sql";
  // Two lines succeed before the third fails, so there is both a new row and a new column to take
  // back. The fourth must not be reached.
  WriteFileBytes(broken,
                 "INSERT INTO accessors(id,type) VALUES(60,1);\n"
                 "ALTER TABLE spendings ADD custom60 TEXT;\n"
                 "INSERT INTO nosuchtable VALUES(1);\n"
                 "INSERT INTO accessors(id,type) VALUES(61,1);\n");
  const struct {
    const char* name;
    std::string path;
    int code;
  } cases[] = {
      {"failing line", broken, ResultCode::DatabaseError},
      {"missing file", dir.path() + "missing.sql", ResultCode::OtherError},
  };
  for (const auto& c : cases) {
    log.Clear();
    EXPECT_EQ(connection->LoadSampleData(c.path), c.code) << c.name;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM accessors"), 2) << c.name;
    // SQLite undoes schema changes with the transaction as well, so the added column has to
    // disappear along with the row.
    EXPECT_FALSE(connection->ColumnExists("spendings", "custom60")) << c.name;
    EXPECT_FALSE(log.Errors().empty()) << c.name;
  }
  EXPECT_TRUE(log.Contains("missing.sql", LOG_ERROR));
  log.Clear();
  // Loaded once more to see the log text of this failure alone, which must quote the failing
  // statement in full.
  EXPECT_EQ(connection->LoadSampleData(broken), ResultCode::DatabaseError);
  EXPECT_TRUE(log.Contains("DBError. SQL: INSERT INTO nosuchtable VALUES(1);", LOG_ERROR));
  // The connection is out of its transaction: the next write starts normally.
  EXPECT_EQ(connection->SaveConfigs({{"InitDone", "1"}}), 0);
}

TEST_F(SampleDataTest, ASecondLoadFailsAndKeepsTheFirst) {
  ScopedTestClock clock(EncodeDate(2026, 12, 14));
  ASSERT_EQ(connection->LoadSampleData(SampleScriptPath()), 0);
  // Both figures are taken after the first load. Comparing them after the failed second one shows
  // that neither extra entries nor a changed total were kept.
  const std::int64_t entries = Count("SELECT COUNT(*) FROM spendings");
  const double total = connection->QueryDouble("SELECT timespent FROM projects WHERE id=1");
  EXPECT_EQ(connection->LoadSampleData(SampleScriptPath()), ResultCode::DatabaseError);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM spendings"), entries);
  EXPECT_DOUBLE_EQ(connection->QueryDouble("SELECT timespent FROM projects WHERE id=1"), total);
}

}  // namespace
