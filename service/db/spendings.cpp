// The entry list query, the row reader shared by the entry queries, and the
// two small reads of the entry writes (stored head, booking right).
#include <cmath>
#include <limits>

#include "common/text.h"
#include "common/weeks.h"
#include "service/db/tree_walks.h"
#include "service/db/right_bits.h"
#include "connection.h"
#include "id_list.h"

namespace {

constexpr std::int32_t kSeeAllEntries = (Right::Read | Right::ReadEntries);  // see entries + see other users' entries
constexpr std::int32_t kBookOwn = Right::Book;
constexpr std::int32_t kBookForOthers = (Right::Read | Right::BookForOthers);


// True when ancestor is the project itself or lies on its parent chain.
bool LiesBelow(const Project* project, const Project* ancestor) {
  int depth = 0;
  for (const Project* each = project; each != nullptr; each = each->parent) {
    if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    if (each == ancestor) return true;
  }
  return false;
}

}  // namespace

bool QuillbookDbConnection::IsDayNumber(double value) {
  // The bound of the date core: what lies beyond it is no date there either.
  return std::isfinite(value) && std::fabs(value) <= 3.0e6;
}

std::int64_t QuillbookDbConnection::EntryDay(TDateTime value) {
  // Refused as the date core refuses it, so the cast below is always defined.
  if (!IsDayNumber(value)) throw EConvertError("Invalid date-time value");
  return static_cast<std::int64_t>(std::trunc(value));
}

std::int64_t QuillbookDbConnection::EntryWeekSunday(TDateTime day) {
  // The week of WeekKey, so the entries shown for a week are those its sheet
  // state applies to.
  return static_cast<std::int64_t>(WeekFirstDate(day, WeekStart::Sunday));
}

std::vector<LogField> QuillbookDbConnection::SelectedLogFields(std::int64_t spendingtype) {
  std::vector<LogField> selected;
  for (const LogField& field : enabledLogFields)
    if (field.spendingtype == spendingtype) selected.push_back(field);
  return selected;
}

std::string QuillbookDbConnection::EntryColumnsSql(const std::vector<LogField>& fields) {
  std::string sql = "SELECT id,project,date,amount,user,sheetstate ";
  for (const LogField& field : fields) sql += ", custom" + std::to_string(field.id);
  return sql;
}

std::string QuillbookDbConnection::ViewableProjectsCondition(const Project& scope) {
  // The right is tested on the scope only by the caller; a sub-project that
  // stops the inheritance of rights must still not show its entries to a
  // viewer without the right there.
  std::vector<std::int64_t> allowed;
  bool everyProject = true;
  for (const auto& project : projectCache) {
    if (!LiesBelow(project.get(), &scope)) continue;
    if (HasRights(GetProjectRights(*project), kSeeAllEntries))
      allowed.push_back(project->id);
    else
      everyProject = false;
  }
  if (everyProject) {
    if (&scope == rootProject) return "";
    return " AND project IN (" + ProjectSubtreeIds(scope) + ")";
  }
  return " AND project IN (" + JoinIds(allowed) + ")";
}

void QuillbookDbConnection::ListSpendings(SpendingData& data, int spendingtype) {
  data.spendingtype = spendingtype;
  if (rootProject == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  Project* scope = rootProject;
  if (data.projectFilter != -1) {
    scope = FindProject(data.projectFilter);
    if (scope == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
    data.project = scope;
  }
  if (data.allUsers && !HasRights(GetProjectRightsById(scope->id), kSeeAllEntries))
    throw EQuillbook(ResultCode::AccessDenied);

  data.ClearItems();
  data.total = 0;
  data.more = false;

  const std::vector<LogField> fields = SelectedLogFields(spendingtype);

  // The sort column comes from this fixed list, never from the request's text.
  std::string sortColumn;
  if (data.sortKey == "date") sortColumn = "date";
  if (data.sortKey == "amount") sortColumn = "amount";
  if (data.sortKey == "prj") sortColumn = "project";
  if (data.sortKey == "userid") sortColumn = "user";
  for (const LogField& field : fields) {
    const std::string column = "custom" + std::to_string(field.id);
    if (data.sortKey == column) sortColumn = column;
  }
  if (sortColumn.empty()) {
    sortColumn = "date";
    data.sortKey = "date";
  }
  const char* direction = data.sortDir == 1 ? "ASC" : "DESC";

  std::string sql = EntryColumnsSql(fields);
  sql += std::string(" FROM spendings WHERE spendingtype=") + std::to_string(spendingtype);
  if (!data.allUsers) sql += " AND user=" + std::to_string(currentUser ? currentUser->id : -1);
  if (data.onlyAccepted) sql += " AND sheetstate=3 ";
  if (data.allUsers)
    sql += ViewableProjectsCondition(*scope);
  else if (scope != rootProject)
    sql += " AND project IN (" + ProjectSubtreeIds(*scope) + ")";
  if (data.active) {
    sql += " AND date>=" + std::to_string(EntryDay(data.from)) + " AND date<" + std::to_string(EntryDay(data.to + 1));
  }
  std::vector<std::string> patterns;
  // A filter list longer than the selected fields has no column for its
  // extra entries; they add nothing.
  for (std::size_t i = 0; i < data.customFilters.size() && i < fields.size(); ++i) {
    const LogFieldData& filter = data.customFilters[i];
    const std::string column = "custom" + std::to_string(fields[i].id);
    if (filter.datatype == FieldType::Text) {
      // Case is ignored for the letters of every script, not only for ASCII.
      sql += " AND foldcase(" + column + ") LIKE ?";
      patterns.push_back("%" + FoldCase(filter.text) + "%");
    } else if (filter.datatype == FieldType::List) {
      auto found = categoryById.find(filter.id);
      if (found == categoryById.end()) throw EQuillbook(ResultCode::NoSuchItem);
      sql += " AND " + column + " IN (" + CategorySubtreeIds(*found->second) + ")";
    }
  }
  sql += std::string(" ORDER BY ") + sortColumn + " " + direction;

  Statement query(*this, sql);
  for (std::size_t k = 0; k < patterns.size(); ++k) query.BindText(static_cast<int>(k) + 1, patterns[k]);

  const std::int64_t pageSize = data.pageSize;
  // The last page needs a page size; without one every row is the last page.
  const bool lastPage = data.start == -1 && pageSize > 0;
  const bool everyRow = (data.start == -1 && pageSize <= 0) || (data.start != -1 && pageSize == -1);
  const std::int64_t start = data.start;
  const std::int64_t limit = pageSize * 10;
  std::int64_t counted = 0;
  std::int64_t taken = 0;
  std::int64_t skipped = 0;
  while (query.Step()) {
    ++counted;
    if (lastPage) {
      if (++taken > pageSize) {
        data.ClearItems();
        taken = 1;
        skipped += pageSize;
      }
      ReadSpendingRow(query, data, spendingtype);
    } else if (everyRow) {
      ReadSpendingRow(query, data, spendingtype);
    } else {
      if (counted - 1 < start) continue;
      if (++taken > limit) {
        data.more = true;
        break;
      }
      if (taken > pageSize) continue;
      ReadSpendingRow(query, data, spendingtype);
    }
  }
  constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
  data.total = static_cast<int>(std::min(counted, kIntMax));
  if (data.start == -1) data.start = lastPage ? static_cast<int>(std::min(skipped, kIntMax)) : 0;
}

void QuillbookDbConnection::ReadSpendingRow(Statement& row, SpendingData& data, std::int64_t spendingtype) {
  auto spending = std::make_unique<Spending>();
  spending->id = row.ColumnInt64(0);
  spending->project = FindProject(row.ColumnInt64(1));
  spending->date = row.ColumnDouble(2);
  spending->amount = row.ColumnDouble(3);
  spending->user = row.ColumnInt64(4);
  spending->sheetstate = static_cast<std::int8_t>(row.ColumnInt(5));
  int column = 6;
  for (const LogField& field : SelectedLogFields(spendingtype)) {
    LogFieldData value;
    value.datatype = field.datatype;
    if (field.datatype == FieldType::List) {
      value.id = row.ColumnInt64(column);
      auto found = categoryById.find(value.id);
      if (found != categoryById.end()) value.category = found->second;
    } else if (field.datatype == FieldType::Text) {
      value.text = row.ColumnText(column);
    } else if (field.datatype == FieldType::Number) {
      value.value = row.ColumnDouble(column);
    }
    spending->customs.push_back(std::move(value));
    ++column;
  }
  if (data.eachRow) {
    data.eachRow(*spending);
    return;
  }
  data.items.push_back(std::move(spending));
}

bool QuillbookDbConnection::LoadSpendingHead(Spending& spending) {
  Statement query(*this, "SELECT user,project,date FROM spendings WHERE id=? ");
  query.BindInt64(1, spending.id);
  if (!query.Step()) throw EQuillbook(ResultCode::NoSuchItem);
  spending.user = query.ColumnInt64(0);
  spending.projectId = query.ColumnInt64(1);
  spending.date = query.ColumnDouble(2);
  return true;
}

bool QuillbookDbConnection::HasSpendingRight(Spending& spending) {
  if (internal) return true;
  const bool own = currentUser != nullptr && spending.user == currentUser->id;
  return HasRights(GetProjectRightsById(spending.projectId), own ? kBookOwn : kBookForOthers);
}
