// The in-process scenarios: each call does what its page does on the
// database (the read transaction, the caches, the query), so the figures are
// the page's own minus the HTTP exchange and the HTML.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_scenarios.h"
#include "common/log_support.h"
#include "service/db/connection.h"
#include "service/db/stat_data.h"
#include "service/runtime/request_data.h"
#include "service/web/data/entry_downloads.h"

namespace {

// The frame of every page: one read transaction, the base data, then the
// projects and categories that every page loads.
std::int64_t AsPage(QuillbookDbConnection& db, const User& user, const std::function<std::int64_t()>& page) {
  db.currentUser = const_cast<User*>(&user);
  std::int64_t rows = 0;
  const int result = db.RunRead([&] {
    db.LoadCategories();
    db.LoadProjects(false);
    rows = page();
  });
  return result == 0 ? rows : -result;
}

// a. The weekly entry page of one user.
std::int64_t UserWeek(BenchContext& c, QuillbookDbConnection& db, int thread, int call) {
  const User& user = c.users[(thread * 7919 + call * 31) % c.users.size()];
  const std::int64_t day = c.facts.lastDay - 7 * ((thread + call) % 50);
  return AsPage(db, user, [&] {
    SpendingData time;
    SpendingData cost;
    time.kind = cost.kind = 2;
    db.ListUserSpendings(time, static_cast<double>(day), 1);
    db.ListUserSpendings(cost, static_cast<double>(day), 2);
    SpendingSheetsData sheets;
    sheets.from = static_cast<double>(day - 6);
    sheets.to = static_cast<double>(day + 6);
    sheets.user = user.id;
    db.ListSpendingSheets(sheets);
    Spending last;
    last.spendingtype = 1;
    db.LoadLastUsedValues(last);
    return static_cast<std::int64_t>(time.items.size() + cost.items.size());
  });
}

// b. Every user's entries of one month on a top-level project's subtree,
// the first page of 50.
std::int64_t SubtreeMonth(BenchContext& c, QuillbookDbConnection& db, int thread, int call) {
  return AsPage(db, c.admin, [&] {
    SpendingData list;
    list.allUsers = true;
    list.projectFilter = c.topProjects[(thread + call) % c.topProjects.size()];
    list.from = static_cast<double>(c.monthFrom);
    list.to = static_cast<double>(c.monthTo);
    list.active = true;
    list.pageSize = 50;
    list.start = 0;
    list.sortKey = "date";
    db.ListSpendings(list, 1);
    return static_cast<std::int64_t>(list.items.size());
  });
}

// c, d. Statistics by every project level and month over `days` days.
std::int64_t ProjectMonths(BenchContext& c, QuillbookDbConnection& db, std::int64_t days) {
  return AsPage(db, c.admin, [&] {
    StatData data;
    data.allUsers = true;
    data.granularity = StatGranularity::Month;
    data.from = static_cast<double>(c.facts.lastDay - days + 1);
    data.to = static_cast<double>(c.facts.lastDay);
    data.active = true;
    data.groupings = {StatCode::Project, StatCode::Project, StatCode::Project, StatCode::Project, StatCode::Project,
                      StatCode::Period};
    db.QueryStatistics(data);
    return static_cast<std::int64_t>(data.storage.size());
  });
}

// e. Every entry of a month as the CSV download writes it.
std::int64_t MonthCsv(BenchContext& c, QuillbookDbConnection& db, int, int) {
  std::int64_t bytes = 0;
  const std::int64_t rows = AsPage(db, c.admin, [&] {
    SpendingData list;
    list.allUsers = true;
    list.from = static_cast<double>(c.monthFrom);
    list.to = static_cast<double>(c.monthTo);
    list.active = true;
    list.pageSize = -1;
    db.ListSpendings(list, 1);
    WriteSpendingsCsv(db, DisplayFormats::Of(&db), list, 1,
                      [&](std::string_view piece) { bytes += static_cast<std::int64_t>(piece.size()); });
    return static_cast<std::int64_t>(list.items.size());
  });
  return bytes > 0 ? rows : -1;
}

// f. One booking by a user on a project of its group.
std::int64_t BookOne(BenchContext& c, QuillbookDbConnection& db, int thread, int call) {
  const std::size_t u = static_cast<std::size_t>(thread * 13 + call) % c.users.size();
  db.currentUser = &c.users[u];
  Spending booking;
  booking.user = c.users[u].id;
  booking.projectId = c.bookOn[u];
  booking.date = static_cast<double>(c.facts.lastDay - call % 5);
  booking.amount = 0.25 * (1 + call % 8);
  booking.spendingtype = 1;
  booking.customs.resize(1);
  booking.customs[0].datatype = 2;
  booking.customs[0].id = 0;
  const int result = db.InsertSpending(booking);
  return result == 0 ? 1 : -result;
}

// Totals and sheet states still agree with the entries.
std::string ConsistencyNote(BenchContext& c) {
  QuillbookDbConnection db;
  int differences = 0;
  db.logCallback = [&](int level, const std::string&) {
    if (level <= LOG_ERROR) ++differences;
  };
  db.Open(c.facts.path);
  db.currentUser = &c.admin;
  db.ExecOrThrow("BEGIN");
  const auto start = std::chrono::steady_clock::now();
  db.CheckConsistency(false, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  db.ExecOrThrow("ROLLBACK");
  char took[64];
  std::snprintf(took, sizeof took, " (the check took %.2f s)", seconds);
  return (differences == 0 ? "totals consistent afterwards" : "CONSISTENCY CHECK FOUND DIFFERENCES") +
         std::string(took);
}

}  // namespace

std::vector<InProcessScenario> InProcessScenarios(bool small) {
  const int scale = small ? 1 : 100;
  auto stats = [](std::int64_t days) {
    return [days](BenchContext& c, QuillbookDbConnection& db, int, int) { return ProjectMonths(c, db, days); };
  };
  return {
      {"a. one user's week, entry list", ">= 2,000 pages/s at 8 clients, p99 < 10 ms", 8, 5 * scale, UserWeek, {}, {}},
      {"a. one user's week, entry list", "(1 client)", 1, 5 * scale, UserWeek, {}, {}},
      {"b. all users, a month of a top-level subtree, 50 rows", "p95 < 50 ms at 8 clients", 8, 2 * scale,
       SubtreeMonth, {}, {}},
      {"c. statistics, project x month, one year, every level", "< 0.4 s", 1, small ? 1 : 5, stats(365), {}, {}},
      {"d. statistics, project x month, five years", "< 1.5 s", 1, small ? 1 : 3, stats(5 * 365 + 1), {}, {}},
      {"e. a month of entries as CSV", "< 0.3 s, memory not growing with the rows", 1, small ? 1 : 5, MonthCsv, {},
       {}},
      {"f. book one entry", ">= 1,000/s at 8 clients, zero errors, totals consistent", 8, 10 * scale, BookOne, {},
       ConsistencyNote},
      {"isolation: week pages while a five-year statistics runs", "p99 < 20 ms", 7, 5 * scale, UserWeek,
       stats(5 * 365 + 1), {}},
  };
}
