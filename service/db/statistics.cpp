// The statistics query: one pass over the matching entries, summed in memory
// into rows (grouping keys) and columns (split values). SQL only selects and
// filters; the grouping, the cost conversion and the rights test per entry's
// project happen here.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/dates.h"
#include "service/db/right_bits.h"
#include "common/errors.h"
#include "common/text.h"
#include "service/db/tree_walks.h"
#include "connection.h"
#include "stat_data.h"

namespace {

constexpr std::int32_t kOwnEntriesMask = Right::Read;
constexpr std::int32_t kOthersEntriesMask = (Right::Read | Right::SeeFigures);  // read, and see the project's figures

// A column of the statement after the five fixed ones.
struct ExtraColumn {
  bool calc = false;       // the calculated field's value, else a list field's category
  std::size_t listPos = 0; // list fields: position among the enabled list fields
  std::int64_t fieldId = 0;
};

std::int64_t PeriodIndex(std::int8_t granularity, double date) {
  switch (granularity) {
    case StatGranularity::Day:
      return QuillbookDbConnection::EntryDay(date);
    case StatGranularity::Week:
      // Day 1 is a Sunday: period p runs from day 7p + 1 to day 7p + 7.
      return QuillbookDbConnection::EntryDay(date - 1) / 7;
    case StatGranularity::Month:
    case StatGranularity::Year: {
      int year, month, day;
      DecodeDate(date, year, month, day);
      return granularity == StatGranularity::Year ? year : month + 12 * static_cast<std::int64_t>(year) - 1;
    }
    default:
      return 0;
  }
}

// The child of category `below` on the path down to the category v; v itself
// when v is not cached or does not lie below `below` (the walk ends at the root).
std::int64_t CategoryBelow(const std::map<std::int64_t, Category*>& byId, std::int64_t v, std::int64_t below) {
  const auto found = byId.find(v);
  if (found == byId.end()) return v;
  const Category* category = found->second;
  for (int depth = 0; category->parent != nullptr; ++depth) {
    if (depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    if (category->parent->id == below) return category->id;
    category = category->parent;
  }
  return v;
}

// The project at the next level below base on the way to project: base itself
// for entries booked on it, the project itself when it is not below base.
std::int64_t ProjectBelow(const Project& project, const Project& base) {
  const int steps = ProjectStepsToAncestor(project, base);
  if (steps == 0) return base.id;
  if (steps < 0) return project.id;
  return ProjectAncestorAtLevel(project, base, 1);
}

}  // namespace

int ProjectStepsToAncestor(const Project& project, const Project& ancestor) {
  int steps = 0;
  for (const Project* p = &project; p != &ancestor; p = p->parent, ++steps) {
    if (p->parent == nullptr) return -1;
    if (steps > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
  }
  return steps;
}

std::int64_t ProjectAncestorAtLevel(const Project& project, const Project& ancestor, int level) {
  const int steps = ProjectStepsToAncestor(project, ancestor);
  if (steps < 0 || steps < level) return -1;
  const Project* p = &project;
  for (int i = 0; i < steps - level; ++i) p = p->parent;
  return p->id;
}

void QuillbookDbConnection::QueryStatistics(StatData& request) {
  request.hasData = false;

  // Columns: 0 project, 1 date, 2 amount, 3 spendingtype, 4 user, then the
  // calculated field and the list fields in the order of the enabled fields.
  std::vector<std::int64_t> listFields;
  for (const LogField& field : enabledLogFields)
    if (field.datatype == FieldType::List) listFields.push_back(field.id);
  // A request made before a list field was added has fewer filters: the
  // missing ones are unset.
  if (request.categoryFilters.size() < listFields.size()) request.categoryFilters.resize(listFields.size(), -1);
  if (request.categoryFilterSet.size() < listFields.size()) request.categoryFilterSet.resize(listFields.size(), false);

  std::string sql = "SELECT project,date,amount,spendingtype,user ";
  std::vector<ExtraColumn> extra;
  std::map<std::int64_t, std::size_t> listPosOf;
  for (const LogField& field : enabledLogFields) {
    if (field.id == request.calcFieldId) {
      sql += ", custom" + std::to_string(field.id);
      extra.push_back({true, 0, field.id});
    }
    if (field.datatype != FieldType::List) continue;
    const std::size_t pos = listPosOf.size();
    listPosOf[field.id] = pos;
    sql += ", custom" + std::to_string(field.id);
    std::int64_t& filter = request.categoryFilters[pos];
    if (filter == -1) {
      // A field without a root category keeps -1: it has nothing to filter by.
      const int root = GetCategoryRootIndex(field.id);
      if (root >= 0 && root < static_cast<int>(categoryRoots.size()) && categoryRoots[root] != nullptr)
        filter = categoryRoots[root]->id;
    }
    request.categoryFieldIds.push_back(field.id);
    extra.push_back({false, pos, field.id});
  }
  sql += " FROM spendings WHERE 1 ";

  const std::int64_t me = currentUser != nullptr ? currentUser->id : -1;
  std::int32_t mask = kOwnEntriesMask;
  if (!request.allUsers && (request.userId == -1 || request.userId == me)) {
    sql += " AND user=" + std::to_string(me);
  } else {
    // Other users' entries count only on projects whose figures one may see,
    // unless one is the manager of the user asked for.
    mask = kOthersEntriesMask;
    if (request.userId != -1) {
      User user;
      user.id = request.userId;
      if (LoadUser(user) && me != -1 && user.manager == me) mask = kOwnEntriesMask;
      sql += " AND user=" + std::to_string(request.userId);
    }
  }
  if (request.spendingType != -1) sql += " AND spendingtype=" + std::to_string(request.spendingType);
  if (request.active) {
    sql += " AND date>=" + std::to_string(EntryDay(request.from));
    sql += " AND date<" + std::to_string(EntryDay(request.to + 1));
  }
  if (request.onlyAccepted) sql += " AND sheetstate=3 ";
  const Project* base = rootProject;
  if (request.projectId != -1) {
    base = FindProject(request.projectId);
    if (base == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
    sql += " AND project IN (" + ProjectSubtreeIds(*base) + ")";
  }
  if (base == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  for (std::size_t i = 0; i < listFields.size(); ++i) {
    if (!request.categoryFilterSet[i]) continue;
    const auto category = categoryById.find(request.categoryFilters[i]);
    if (category == categoryById.end()) throw EQuillbook(ResultCode::NoSuchItem);
    sql += " AND custom" + std::to_string(listFields[i]) + " IN (" + CategorySubtreeIds(*category->second) + ")";
  }

  const auto costSetting = configs.find("TimeCostF");
  const double baseCost = ParseNumber(costSetting == configs.end() ? std::string() : costSetting->second);
  const bool convertTime = request.calcFieldId == 0 && (request.spendingType == -1 || request.timeAsCost);

  std::map<std::int64_t, bool> visible;
  std::vector<std::int64_t> listValues(listFields.size(), 0);
  Statement query(*this, sql);
  while (query.Step()) {
    // SQLite cuts a stored floating value to a whole number, saturating.
    const std::int64_t projectId = query.ColumnInt64(0);
    const double date = query.ColumnDouble(1);
    double amount = query.ColumnDouble(2);
    const std::int64_t spendingtype = query.ColumnInt64(3);
    const std::int64_t user = query.ColumnInt64(4);

    // An entry whose project is gone (a damaged or hand-edited database) has
    // no project to be counted in: it is left out like one without the right.
    const Project* cached = FindProject(projectId);
    auto seen = visible.find(projectId);
    if (seen == visible.end())
      seen = visible.emplace(projectId, cached != nullptr && HasRights(GetProjectRights(*cached), mask)).first;
    if (!seen->second) {
      request.dataLeftOut = true;
      continue;
    }
    const Project& project = *cached;
    const std::int64_t projectKey = request.splitBy == StatCode::Project ? ProjectBelow(project, *base) : base->id;

    std::int64_t splitKey = 0;
    double cost = baseCost;
    int column = 5;
    for (const ExtraColumn& each : extra) {
      if (each.calc) {
        amount = query.ColumnDouble(column++);
        continue;
      }
      std::int64_t v = query.ColumnInt64(column++);
      listValues[each.listPos] = v;
      if (v != 0) {
        // A value whose category is gone leaves the cost as it is.
        const auto category = categoryById.find(v);
        if (category != categoryById.end()) cost *= category->second->costf;
        if (each.fieldId == request.splitBy) {
          const std::int64_t filter = request.categoryFilters[each.listPos];
          if (v != filter) v = CategoryBelow(categoryById, v, filter);
        }
      }
      if (each.fieldId == request.splitBy) splitKey = v;
    }
    if (request.splitBy == StatCode::Project) splitKey = projectKey;
    if (request.splitBy == StatCode::User) splitKey = user;

    const std::int64_t period = PeriodIndex(request.granularity, date);
    if (spendingtype == SpendingType::Time && convertTime) amount *= cost;

    StatGrouping key;
    int level = 0;
    for (const std::int64_t g : request.groupings) {
      if (g == StatCode::Project) {
        key.push_back(ProjectAncestorAtLevel(project, *base, ++level));
      } else if (g == StatCode::User) {
        key.push_back(user);
      } else if (g == StatCode::Period) {
        key.push_back(period);
      } else {
        const auto pos = listPosOf.find(g);
        if (pos != listPosOf.end()) key.push_back(listValues[pos->second]);
      }
    }

    auto columnOf = request.splitColumnOf.find(splitKey);
    if (columnOf == request.splitColumnOf.end()) {
      columnOf = request.splitColumnOf.emplace(splitKey, static_cast<int>(request.splitValues.size())).first;
      request.splitValues.push_back(splitKey);
    }
    request.storage[key].Add(static_cast<std::size_t>(columnOf->second), amount);
    request.hasData = true;
  }
}
