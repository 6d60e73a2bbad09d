// The statistics query: one pass over the matching entries, summed in memory
// into rows (grouping keys) and columns (split values). SQL only selects and
// filters; the grouping, the cost conversion and the rights test per entry's
// project happen here, from facts worked out once per project, category and
// day.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "common/dates.h"
#include "service/db/right_bits.h"
#include "common/errors.h"
#include "common/text.h"
#include "service/db/configured_formats.h"
#include "service/db/setting_names.h"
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

// One element of a result row's key, in the order of the request's groupings.
struct GroupingStep {
  enum Kind { ProjectLevel, User, Period, ListValue } kind;
  std::size_t index;  // the project level (from 0) or the list field's position
};

// The rows of the result while they are summed: each distinct key (a fixed
// number of whole numbers) gets the next row number. Keys are kept side by
// side in one array and found through an open-addressing hash table.
class GroupingTable {
 public:
  explicit GroupingTable(std::size_t width) : width_(width), slots_(1024, 0) {}

  // The key's row; a key not seen before gets the next row number.
  std::size_t RowOf(const std::int64_t* key) {
    std::size_t slot = Hash(key) & (slots_.size() - 1);
    while (slots_[slot] != 0) {
      const std::size_t row = slots_[slot] - 1;
      if (std::equal(key, key + width_, keys_.data() + row * width_)) return row;
      slot = (slot + 1) & (slots_.size() - 1);
    }
    const std::size_t row = rows_++;
    keys_.insert(keys_.end(), key, key + width_);
    slots_[slot] = row + 1;
    if (rows_ * 2 > slots_.size()) Grow();
    return row;
  }
  const std::int64_t* KeyOf(std::size_t row) const { return keys_.data() + row * width_; }

 private:
  std::size_t Hash(const std::int64_t* key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < width_; ++i) {
      h ^= static_cast<std::uint64_t>(key[i]) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h *= 0xBF58476D1CE4E5B9ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
  void Grow() {
    std::vector<std::size_t> bigger(slots_.size() * 2, 0);
    for (std::size_t row = 0; row < rows_; ++row) {
      std::size_t slot = Hash(KeyOf(row)) & (bigger.size() - 1);
      while (bigger[slot] != 0) slot = (slot + 1) & (bigger.size() - 1);
      bigger[slot] = row + 1;
    }
    slots_.swap(bigger);
  }

  std::size_t width_;
  std::size_t rows_ = 0;
  std::vector<std::int64_t> keys_;
  std::vector<std::size_t> slots_;  // row + 1; 0 empty
};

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

  const double baseCost = ParseNumber(ConfigValue(this, Setting::TimeCostF));
  const bool convertTime = request.calcFieldId == 0 && (request.spendingType == -1 || request.timeAsCost);

  // Everything that depends only on an entry's project, its category or
  // its day is worked out once per distinct value, not once per entry: the
  // loop below does hash look-ups and adds.
  std::vector<GroupingStep> steps;
  int projectLevels = 0;
  for (const std::int64_t g : request.groupings) {
    if (g == StatCode::Project) {
      steps.push_back({GroupingStep::ProjectLevel, static_cast<std::size_t>(projectLevels++)});
    } else if (g == StatCode::User) {
      steps.push_back({GroupingStep::User, 0});
    } else if (g == StatCode::Period) {
      steps.push_back({GroupingStep::Period, 0});
    } else {
      const auto pos = listPosOf.find(g);
      if (pos != listPosOf.end()) steps.push_back({GroupingStep::ListValue, pos->second});
    }
  }

  struct ProjectFacts {
    bool visible = false;
    std::int64_t splitKey = 0;
    std::size_t ancestors = 0;  // first of its projectLevels ancestor ids in ancestorIds
  };
  std::vector<ProjectFacts> projectFacts;
  std::vector<std::int64_t> ancestorIds;
  std::unordered_map<std::int64_t, std::size_t> projectSlot;
  auto factsOf = [&](std::int64_t projectId) -> const ProjectFacts& {
    const auto [found, added] = projectSlot.try_emplace(projectId, projectFacts.size());
    if (!added) return projectFacts[found->second];
    ProjectFacts facts;
    // An entry whose project is gone (a damaged or hand-edited database) has
    // no project to be counted in: it is left out like one without the right.
    const Project* project = FindProject(projectId);
    facts.visible = project != nullptr && HasRights(GetProjectRights(*project), mask);
    if (facts.visible) {
      facts.splitKey = request.splitBy == StatCode::Project ? ProjectBelow(*project, *base) : base->id;
      facts.ancestors = ancestorIds.size();
      for (int level = 1; level <= projectLevels; ++level)
        ancestorIds.push_back(ProjectAncestorAtLevel(*project, *base, level));
    }
    projectFacts.push_back(facts);
    return projectFacts.back();
  };

  struct CategoryFacts {
    double costf = 1;
    std::int64_t splitKey = 0;
  };
  std::vector<std::unordered_map<std::int64_t, CategoryFacts>> categoryFacts(listFields.size());
  auto categoryOf = [&](const ExtraColumn& column, std::int64_t v) -> const CategoryFacts& {
    const auto [found, added] = categoryFacts[column.listPos].try_emplace(v);
    if (!added) return found->second;
    CategoryFacts& facts = found->second;
    facts.splitKey = v;
    if (v != 0) {
      // A value whose category is gone leaves the cost as it is.
      const auto category = categoryById.find(v);
      if (category != categoryById.end()) facts.costf = category->second->costf;
      if (column.fieldId == request.splitBy) {
        const std::int64_t filter = request.categoryFilters[column.listPos];
        if (v != filter) facts.splitKey = CategoryBelow(categoryById, v, filter);
      }
    }
    return facts;
  };

  std::unordered_map<std::int64_t, int> columnOfSplit;
  auto columnOf = [&](std::int64_t splitKey) {
    const auto [found, added] = columnOfSplit.try_emplace(splitKey, static_cast<int>(request.splitValues.size()));
    if (added) {
      request.splitColumnOf.emplace(splitKey, found->second);
      request.splitValues.push_back(splitKey);
    }
    return static_cast<std::size_t>(found->second);
  };

  GroupingTable rows(steps.size());
  std::vector<StatSplitData> sums;
  std::vector<std::int64_t> key(steps.size());
  std::vector<std::int64_t> listValues(listFields.size(), 0);
  double lastDate = std::nan("");
  std::int64_t lastPeriod = 0;
  Statement query(*this, sql);
  while (query.Step()) {
    // SQLite cuts a stored floating value to a whole number, saturating.
    const std::int64_t projectId = query.ColumnInt64(0);
    const double date = query.ColumnDouble(1);
    double amount = query.ColumnDouble(2);
    const std::int64_t spendingtype = query.ColumnInt64(3);
    const std::int64_t user = query.ColumnInt64(4);

    const ProjectFacts& project = factsOf(projectId);
    if (!project.visible) {
      request.dataLeftOut = true;
      continue;
    }

    std::int64_t splitKey = 0;
    double cost = baseCost;
    int column = 5;
    for (const ExtraColumn& each : extra) {
      if (each.calc) {
        amount = query.ColumnDouble(column++);
        continue;
      }
      const std::int64_t v = query.ColumnInt64(column++);
      listValues[each.listPos] = v;
      const CategoryFacts& category = categoryOf(each, v);
      cost *= category.costf;
      if (each.fieldId == request.splitBy) splitKey = category.splitKey;
    }
    if (request.splitBy == StatCode::Project) splitKey = project.splitKey;
    if (request.splitBy == StatCode::User) splitKey = user;

    // Entries come mostly in the order of their days.
    if (date != lastDate) {
      lastDate = date;
      lastPeriod = PeriodIndex(request.granularity, date);
    }
    if (spendingtype == SpendingType::Time && convertTime) amount *= cost;

    for (std::size_t i = 0; i < steps.size(); ++i) {
      switch (steps[i].kind) {
        case GroupingStep::ProjectLevel: key[i] = ancestorIds[project.ancestors + steps[i].index]; break;
        case GroupingStep::User: key[i] = user; break;
        case GroupingStep::Period: key[i] = lastPeriod; break;
        case GroupingStep::ListValue: key[i] = listValues[steps[i].index]; break;
      }
    }
    const std::size_t row = rows.RowOf(key.data());
    if (row == sums.size()) sums.emplace_back();
    sums[row].Add(columnOf(splitKey), amount);
    request.hasData = true;
  }
  const std::size_t width = steps.size();
  if (request.storage.empty()) {
    // The rows in key order go in at the end of the map, each without a
    // search (keys of one request all have the same length).
    std::vector<std::size_t> order(sums.size());
    for (std::size_t row = 0; row < order.size(); ++row) order[row] = row;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      const std::int64_t* a = rows.KeyOf(x);
      const std::int64_t* b = rows.KeyOf(y);
      return std::lexicographical_compare(a, a + width, b, b + width);
    });
    for (const std::size_t row : order) {
      const std::int64_t* values = rows.KeyOf(row);
      request.storage.emplace_hint(request.storage.end(), StatGrouping(values, values + width), std::move(sums[row]));
    }
    return;
  }
  for (std::size_t row = 0; row < sums.size(); ++row) {
    const std::int64_t* values = rows.KeyOf(row);
    StatSplitData& target = request.storage[StatGrouping(values, values + width)];
    if (target.values.empty() && target.total == 0) {
      target = std::move(sums[row]);
    } else {
      // A request filled before: its rows add up.
      for (std::size_t c = 0; c < sums[row].values.size(); ++c) target.Add(c, sums[row].values[c]);
    }
  }
}
