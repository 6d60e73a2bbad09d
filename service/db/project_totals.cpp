// The running time and cost totals of every project: each entry counts in its
// project and in every ancestor up to the root.
#include <array>
#include <map>
#include <unordered_map>

#include "service/db/tree_walks.h"
#include "service/db/right_bits.h"
#include "connection.h"
#include "id_list.h"

void QuillbookDbConnection::AddToProjectTotals(Project* project, double amount, std::int64_t spendingtype) {
  const char* column = nullptr;
  if (spendingtype == SpendingType::Time) column = "timespent";
  if (spendingtype == SpendingType::Cost) column = "expenses";
  if (column == nullptr || project == nullptr) return;
  // The project and its ancestors in one statement; the ids come from the
  // loaded tree, never from the request.
  std::vector<std::int64_t> ids;
  int depth = 0;
  for (const Project* each = project; each != nullptr; each = each->parent) {
    if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    ids.push_back(each->id);
  }
  Statement update(*this, std::string("UPDATE projects SET ") + column + " = " + column + " + ? WHERE id IN (" +
                              JoinIds(ids) + ")");
  update.BindDouble(1, amount).Execute();
}

void QuillbookDbConnection::AddToProjectTotal(Project* project, double amount, std::int64_t spendingtype) {
  const char* sql = nullptr;
  if (spendingtype == SpendingType::Time) sql = "UPDATE projects SET timespent = timespent + ? WHERE id=?";
  if (spendingtype == SpendingType::Cost) sql = "UPDATE projects SET expenses = expenses + ? WHERE id=?";
  if (sql == nullptr || project == nullptr) return;
  Statement update(*this, sql);
  update.BindDouble(1, amount).BindInt64(2, project->id);
  update.Execute();
}

void QuillbookDbConnection::SumProjectTotals(std::map<std::int64_t, double>& time,
                                             std::map<std::int64_t, double>& expenses) {
  // One pass summing per project; then the tree adds each project's sums to
  // its ancestors, once per project instead of once per entry. (SQLite's
  // GROUP BY would sort every entry first.)
  std::unordered_map<std::int64_t, std::array<double, 2>> perProject;
  {
    Statement entries(*this, "SELECT project,amount,spendingtype FROM spendings");
    while (entries.Step()) {
      const auto spendingtype = static_cast<std::int64_t>(entries.ColumnDouble(2));
      if (spendingtype != SpendingType::Time && spendingtype != SpendingType::Cost) continue;
      const auto project = static_cast<std::int64_t>(entries.ColumnDouble(0));
      perProject[project][spendingtype == SpendingType::Time ? 0 : 1] += entries.ColumnDouble(1);
    }
  }
  for (const auto& [project, sums] : perProject) {
    // An entry whose project no longer exists counts nowhere.
    int depth = 0;
    for (const Project* each = FindProject(project); each != nullptr; each = each->parent) {
      if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
      time[each->id] += sums[0];
      expenses[each->id] += sums[1];
    }
  }
}

int QuillbookDbConnection::RecalculateProjectTotals() {
  return RunWrite([this] {
    RequireSystemRight(SystemPart::System, Right::Manage);
    ExecOrThrow("UPDATE projects SET timespent=0, expenses=0");
    LoadProjects(false);
    std::map<std::int64_t, double> time;
    std::map<std::int64_t, double> expenses;
    SumProjectTotals(time, expenses);
    Statement store(*this, "UPDATE projects SET  timespent=? , expenses=?  WHERE id=?");
    for (const auto& project : projectCache) {
      project->timespent = time[project->id];
      project->expenses = expenses[project->id];
      store.BindDouble(1, project->timespent).BindDouble(2, project->expenses).BindInt64(3, project->id);
      store.Execute();
      store.Reset();
    }
    return ResultCode::Ok;
  });
}
