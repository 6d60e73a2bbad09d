// The running time and cost totals of every project: each entry counts in its
// project and in every ancestor up to the root.
#include <map>

#include "service/db/tree_walks.h"
#include "service/db/right_bits.h"
#include "connection.h"

void QuillbookDbConnection::AddToProjectTotals(Project* project, double amount, std::int64_t spendingtype) {
  int depth = 0;
  for (Project* each = project; each != nullptr; each = each->parent) {
    if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    AddToProjectTotal(each, amount, spendingtype);
  }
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
  Statement entries(*this, "SELECT project,amount,spendingtype  FROM spendings  ");
  while (entries.Step()) {
    const auto project = static_cast<std::int64_t>(entries.ColumnDouble(0));
    const double amount = entries.ColumnDouble(1);
    const auto spendingtype = static_cast<std::int64_t>(entries.ColumnDouble(2));
    if (spendingtype != SpendingType::Time && spendingtype != SpendingType::Cost) continue;
    auto& sums = spendingtype == SpendingType::Time ? time : expenses;
    // An entry whose project no longer exists counts nowhere.
    int depth = 0;
    for (const Project* each = FindProject(project); each != nullptr; each = each->parent) {
      if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
      sums[each->id] += amount;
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
