// Consistency check and repair of the derived data: the sheet state copied
// into every entry, and the time and cost totals stored on every project.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

#include "common/log_support.h"
#include "common/numbers.h"
#include "connection.h"

namespace {

// Sums built in another order than the stored running totals differ in the
// last bits; only a real difference counts.
bool TotalsDiffer(double computed, double stored) {
  const double scale = std::max({1.0, std::fabs(computed), std::fabs(stored)});
  return std::fabs(computed - stored) > 1e-6 * scale;
}

std::string DateText(TDateTime date) {
  const std::string text = DateTimeToLogText(date);
  return date == std::floor(date) ? text.substr(0, 10) : text;
}

struct SheetMismatch {
  std::int64_t id;
  std::int64_t user;
  TDateTime date;
  double week;
  int sheetState;
  int entryState;
};

// Restores the connection's internal flag however the check ends.
class InternalScope {
 public:
  explicit InternalScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  ~InternalScope() { flag_ = saved_; }
  InternalScope(const InternalScope&) = delete;
  InternalScope& operator=(const InternalScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

void QuillbookDbConnection::CheckConsistency(bool repair, bool report) {
  // Every user's entries are read, whoever holds the connection.
  InternalScope internalScope(internal);
  ClearCaches();
  LoadBaseData();
  LoadCategories();
  LoadProjects(true);
  int errors = 0;

  // Sheet states: every sheet once into memory, then every entry row once
  // (also those of projects that no longer exist, so no entry keeps a stale
  // state), each compared with its week's sheet.
  struct WeekOfUser {
    std::int64_t user;
    std::int64_t week;
    bool operator==(const WeekOfUser& other) const { return user == other.user && week == other.week; }
  };
  struct WeekOfUserHash {
    std::size_t operator()(const WeekOfUser& k) const {
      return std::hash<std::int64_t>()(k.user * 1000003 + k.week);
    }
  };
  std::unordered_map<WeekOfUser, int, WeekOfUserHash> sheetStates;
  {
    Statement sheets(*this, "SELECT user,date,state FROM spendingsheets");
    while (sheets.Step()) {
      const double date = sheets.ColumnDouble(1);
      // A sheet is found by the exact key of its week; one stored on another
      // value is found by no entry, as the look-up by key finds none.
      if (date != std::floor(date)) continue;
      sheetStates.emplace(WeekOfUser{sheets.ColumnInt64(0), static_cast<std::int64_t>(date)}, sheets.ColumnInt(2));
    }
  }
  for (const std::int64_t spendingtype : {SpendingType::Time, SpendingType::Cost}) {
    std::vector<SheetMismatch> mismatches;
    {
      Statement entries(*this, "SELECT id,date,sheetstate,user FROM spendings WHERE spendingtype=? ORDER BY id");
      entries.BindInt64(1, spendingtype);
      double lastDate = std::nan("");
      int lastWeek = 0;
      while (entries.Step()) {
        SheetMismatch entry{entries.ColumnInt64(0), entries.ColumnInt64(3), entries.ColumnDouble(1), 0, 0,
                            entries.ColumnInt(2)};
        if (entry.date != lastDate) {
          lastDate = entry.date;
          lastWeek = WeekKey(entry.date);
        }
        entry.week = lastWeek;
        const auto sheet = sheetStates.find(WeekOfUser{entry.user, lastWeek});
        entry.sheetState = sheet != sheetStates.end() ? sheet->second : 0;
        if (entry.sheetState != entry.entryState) mismatches.push_back(entry);
      }
    }
    for (const SheetMismatch& m : mismatches) {
      if (report) {
        Log(LOG_ERROR, "Sheet state does not match\r\nsptype: " + std::to_string(spendingtype) +
                           " id: " + std::to_string(m.id) + " " + DateText(m.date) + " " + DateText(m.week) +
                           " sh:" + std::to_string(m.sheetState) + " != sp:" + std::to_string(m.entryState) +
                           " user:" + std::to_string(m.user));
      }
      ++errors;
    }
    if (repair && !mismatches.empty()) {
      Statement store(*this, "UPDATE spendings SET sheetstate=? WHERE id=?");
      for (const SheetMismatch& m : mismatches) {
        store.Reset();
        store.BindInt64(1, m.sheetState).BindInt64(2, m.id).Execute();
      }
    }
  }

  // Project totals.
  std::map<std::int64_t, double> time;
  std::map<std::int64_t, double> expenses;
  SumProjectTotals(time, expenses);
  for (const auto& project : projectCache) {
    const double computedTime = time[project->id];
    const double computedExpenses = expenses[project->id];
    if (!TotalsDiffer(computedTime, project->timespent) && !TotalsDiffer(computedExpenses, project->expenses)) {
      continue;
    }
    if (report) {
      Log(LOG_ERROR, project->name + " Timespent calc: " + FloatToDotGeneral(computedTime) +
                         " db: " + FloatToDotGeneral(project->timespent) +
                         " Expenses calc: " + FloatToDotGeneral(computedExpenses) +
                         " db: " + FloatToDotGeneral(project->expenses));
    }
    ++errors;
    if (repair) {
      Statement store(*this, "UPDATE projects SET  timespent=? , expenses=?  WHERE id=?");
      store.BindDouble(1, computedTime).BindDouble(2, computedExpenses).BindInt64(3, project->id);
      store.Execute();
    }
  }

  if (report && errors > 0) {
    Log(LOG_ERROR, (repair ? "Number of corrected errors: " : "Number of errors: ") + std::to_string(errors));
  }
}
