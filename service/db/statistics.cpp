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
      return WeekIndex(QuillbookDbConnection::EntryDay(date), StatGranularity::WeekPeriodStart);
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

// Room for `more` elements. A table of a hundred thousand rows is several
// megabytes, and each move to a larger buffer copies into memory never
// touched before, which is what costs: the buffer grows four times at once,
// so it moves half as often (room beyond the rows is never touched).
template <typename T>
void GrowFourfold(std::vector<T>& items, std::size_t more) {
  if (items.size() + more > items.capacity()) items.reserve(std::max<std::size_t>(items.capacity() * 4, 1024 * more));
}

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
    GrowFourfold(keys_, width_);
    keys_.insert(keys_.end(), key, key + width_);
    slots_[slot] = static_cast<std::uint32_t>(row + 1);
    if (rows_ * 2 > slots_.size()) Grow();
    return row;
  }
  const std::int64_t* KeyOf(std::size_t row) const { return keys_.data() + row * width_; }
  // The keys, row after row; the table is empty afterwards.
  std::vector<std::int64_t> TakeKeys() {
    rows_ = 0;
    std::fill(slots_.begin(), slots_.end(), 0);
    return std::move(keys_);
  }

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
    std::vector<std::uint32_t> bigger(slots_.size() * 2, 0);
    for (std::size_t row = 0; row < rows_; ++row) {
      std::size_t slot = Hash(KeyOf(row)) & (bigger.size() - 1);
      while (bigger[slot] != 0) slot = (slot + 1) & (bigger.size() - 1);
      bigger[slot] = static_cast<std::uint32_t>(row + 1);
    }
    slots_.swap(bigger);
  }

  std::size_t width_;
  std::size_t rows_ = 0;
  std::vector<std::int64_t> keys_;
  std::vector<std::uint32_t> slots_;  // row + 1; 0 empty (a table never nears 4 billion rows)
};

// The statement and what reading its rows needs: which extra column is which,
// the grouping steps of a row's key, the rights mask and the project the
// grouping levels count from.
struct StatementPlan {
  std::string sql;
  std::vector<std::int64_t> listFields;          // enabled list fields, in order
  std::map<std::int64_t, std::size_t> listPosOf;  // list field id -> position
  std::vector<ExtraColumn> extra;
  std::int32_t mask = kOwnEntriesMask;
  const Project* base = nullptr;
  bool readsUser = false;  // the entry's user is a column: something groups or splits by it
  bool readsEntryId = false;  // the entry's id is a column (see SplitColumns)
  int entryColumn = 4;
  int firstExtra = 4;  // the column of the first of `extra`
};

// Whether the rows need a list field's value: to convert time by its
// categories' cost factors, to split by it or to group by it. Its filter is
// a condition of the statement and needs no column.
bool ListValueRead(const StatData& request, std::int64_t fieldId) {
  if (request.calcFieldId == 0 && (request.spendingType == -1 || request.timeAsCost)) return true;
  if (request.splitBy == fieldId) return true;
  return std::find(request.groupings.begin(), request.groupings.end(), fieldId) != request.groupings.end();
}

// Columns: 0 project, 1 date, 2 amount, 3 spendingtype, 4 user where it is
// needed, then the calculated field and the list fields that are read, in
// the order of the enabled fields; without list columns the statement reads
// only the statistics index, not the table. An unset list filter becomes the
// field's root category.
void SelectColumns(QuillbookDbConnection& db, StatData& request, StatementPlan& plan, bool entryIds) {
  for (const LogField& field : db.enabledLogFields)
    if (field.datatype == FieldType::List) plan.listFields.push_back(field.id);
  // A request made before a list field was added has fewer filters: the
  // missing ones are unset.
  const std::size_t count = plan.listFields.size();
  if (request.categoryFilters.size() < count) request.categoryFilters.resize(count, -1);
  if (request.categoryFilterSet.size() < count) request.categoryFilterSet.resize(count, false);

  plan.readsUser = request.splitBy == StatCode::User ||
                   std::find(request.groupings.begin(), request.groupings.end(), StatCode::User) !=
                       request.groupings.end();
  plan.readsEntryId = entryIds;
  plan.sql = "SELECT project,date,amount,spendingtype";
  if (plan.readsUser) plan.sql += ",user";
  if (plan.readsEntryId) plan.sql += ",id";
  plan.sql += " ";
  plan.entryColumn = plan.readsUser ? 5 : 4;
  plan.firstExtra = plan.entryColumn + (plan.readsEntryId ? 1 : 0);
  for (const LogField& field : db.enabledLogFields) {
    if (field.id == request.calcFieldId) {
      plan.sql += ", custom" + std::to_string(field.id);
      plan.extra.push_back({true, 0, field.id});
    }
    if (field.datatype != FieldType::List) continue;
    const std::size_t pos = plan.listPosOf.size();
    plan.listPosOf[field.id] = pos;
    std::int64_t& filter = request.categoryFilters[pos];
    if (filter == -1) {
      // A field without a root category keeps -1: it has nothing to filter by.
      const int root = db.GetCategoryRootIndex(field.id);
      if (root >= 0 && root < static_cast<int>(db.categoryRoots.size()) && db.categoryRoots[root] != nullptr)
        filter = db.categoryRoots[root]->id;
    }
    request.categoryFieldIds.push_back(field.id);
    if (!ListValueRead(request, field.id)) continue;
    plan.sql += ", custom" + std::to_string(field.id);
    plan.extra.push_back({false, pos, field.id});
  }
  plan.sql += " FROM spendings WHERE 1 ";
}

// Whose entries count, and the rights they need on their projects: other
// users' entries count only on projects whose figures one may see, unless
// one is the manager of the user asked for.
void FilterUsers(QuillbookDbConnection& db, const StatData& request, StatementPlan& plan) {
  const std::int64_t me = db.currentUser != nullptr ? db.currentUser->id : -1;
  plan.mask = kOwnEntriesMask;
  if (!request.allUsers && (request.userId == -1 || request.userId == me)) {
    plan.sql += " AND user=" + std::to_string(me);
    return;
  }
  plan.mask = kOthersEntriesMask;
  if (request.userId == -1) return;
  User user;
  user.id = request.userId;
  if (db.LoadUser(user) && me != -1 && user.manager == me) plan.mask = kOwnEntriesMask;
  plan.sql += " AND user=" + std::to_string(request.userId);
}

void FilterTypePeriodAndState(const StatData& request, StatementPlan& plan) {
  if (request.spendingType != -1) plan.sql += " AND spendingtype=" + std::to_string(request.spendingType);
  if (request.active) {
    plan.sql += " AND date>=" + std::to_string(QuillbookDbConnection::EntryDay(request.from));
    plan.sql += " AND date<" + std::to_string(QuillbookDbConnection::EntryDay(request.to + 1));
  }
  if (request.onlyAccepted) plan.sql += " AND sheetstate=3 ";
}

// The filter project's subtree (the root: every project) and the list
// filters' category subtrees; an unknown one is EQuillbook(301).
void FilterProjectAndCategories(QuillbookDbConnection& db, const StatData& request, StatementPlan& plan) {
  plan.base = db.rootProject;
  if (request.projectId != -1) {
    plan.base = db.FindProject(request.projectId);
    if (plan.base == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
    plan.sql += " AND project IN (" + ProjectSubtreeIds(*plan.base) + ")";
  }
  if (plan.base == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  for (std::size_t i = 0; i < plan.listFields.size(); ++i) {
    if (!request.categoryFilterSet[i]) continue;
    const auto category = db.categoryById.find(request.categoryFilters[i]);
    if (category == db.categoryById.end()) throw EQuillbook(ResultCode::NoSuchItem);
    plan.sql += " AND custom" + std::to_string(plan.listFields[i]) + " IN (" + CategorySubtreeIds(*category->second) +
                ")";
  }
}

StatementPlan PlanStatement(QuillbookDbConnection& db, StatData& request, bool entryIds = false) {
  StatementPlan plan;
  SelectColumns(db, request, plan, entryIds);
  FilterUsers(db, request, plan);
  FilterTypePeriodAndState(request, plan);
  FilterProjectAndCategories(db, request, plan);
  return plan;
}

// The grouping codes as the steps that fill a row's key; a list field that
// is not enabled groups nothing.
std::vector<GroupingStep> GroupingSteps(const StatData& request, const StatementPlan& plan, int& projectLevels) {
  std::vector<GroupingStep> steps;
  projectLevels = 0;
  for (const std::int64_t g : request.groupings) {
    if (g == StatCode::Project) {
      steps.push_back({GroupingStep::ProjectLevel, static_cast<std::size_t>(projectLevels++)});
    } else if (g == StatCode::User) {
      steps.push_back({GroupingStep::User, 0});
    } else if (g == StatCode::Period) {
      steps.push_back({GroupingStep::Period, 0});
    } else {
      const auto pos = plan.listPosOf.find(g);
      if (pos != plan.listPosOf.end()) steps.push_back({GroupingStep::ListValue, pos->second});
    }
  }
  return steps;
}

// Something per record id, found without hashing: ids of projects and
// categories are row ids, small and dense, so those below a bound are an
// index into an array; any other id goes to a hash map. An entry stays where
// it is only until the next one is added.
template <typename T>
class IdTable {
 public:
  // The entry of id, and whether it is new (then it holds T's defaults).
  std::pair<T*, bool> TryEmplace(std::int64_t id) {
    if (id < 0 || id >= kDenseIds) {
      const auto [found, added] = sparse_.try_emplace(id);
      return {&found->second, added};
    }
    const auto index = static_cast<std::size_t>(id);
    if (index >= dense_.size()) {
      dense_.resize(index + 1);
      known_.resize(index + 1, false);
    }
    const bool added = !known_[index];
    known_[index] = true;
    return {&dense_[index], added};
  }

 private:
  static constexpr std::int64_t kDenseIds = std::int64_t{1} << 16;
  std::vector<T> dense_;
  std::vector<bool> known_;
  std::unordered_map<std::int64_t, T> sparse_;
};

// Everything that depends only on an entry's project is worked out once per
// project: whether it counts, its split key and its ancestors at the
// grouping levels.
class ProjectFactsCache {
 public:
  struct Facts {
    bool visible = false;
    std::int64_t splitKey = 0;
    std::size_t ancestors = 0;  // first of its projectLevels ancestor ids in AncestorIds
    std::size_t slot = 0;       // projects numbered from 0 in order of first occurrence
  };
  ProjectFactsCache(QuillbookDbConnection& db, const StatData& request, const StatementPlan& plan, int projectLevels)
      : db_(db), request_(request), plan_(plan), projectLevels_(projectLevels) {}

  const Facts& Of(std::int64_t projectId) {
    // The statistics index holds a day's entries in project order.
    if (projectId == lastId_ && !facts_.empty()) return facts_[lastSlot_];
    lastId_ = projectId;
    const auto [slot, added] = slot_.TryEmplace(projectId);
    if (!added) {
      lastSlot_ = *slot;
      return facts_[lastSlot_];
    }
    *slot = lastSlot_ = facts_.size();
    Facts facts;
    facts.slot = facts_.size();
    // An entry whose project is gone (a damaged or hand-edited database) has
    // no project to be counted in: it is left out like one without the right.
    const Project* project = db_.FindProject(projectId);
    facts.visible = project != nullptr && HasRights(db_.GetProjectRights(*project), plan_.mask);
    if (facts.visible) {
      const Project& base = *plan_.base;
      facts.splitKey = request_.splitBy == StatCode::Project ? ProjectBelow(*project, base) : base.id;
      facts.ancestors = ancestorIds_.size();
      for (int level = 1; level <= projectLevels_; ++level)
        ancestorIds_.push_back(ProjectAncestorAtLevel(*project, base, level));
    }
    facts_.push_back(facts);
    return facts_.back();
  }
  std::int64_t AncestorId(const Facts& facts, std::size_t level) const { return ancestorIds_[facts.ancestors + level]; }

 private:
  QuillbookDbConnection& db_;
  const StatData& request_;
  const StatementPlan& plan_;
  int projectLevels_;
  std::vector<Facts> facts_;
  std::vector<std::int64_t> ancestorIds_;
  IdTable<std::size_t> slot_;
  std::int64_t lastId_ = 0;
  std::size_t lastSlot_ = 0;
};

// Per list field and category value: its cost factor and, for the split
// field, the column it falls into (the category one level below the filter).
class CategoryFactsCache {
 public:
  struct Facts {
    double costf = 1;
    std::int64_t splitKey = 0;
  };
  CategoryFactsCache(QuillbookDbConnection& db, const StatData& request, std::size_t listFields)
      : db_(db), request_(request), facts_(listFields) {}

  Facts Of(const ExtraColumn& column, std::int64_t v) {
    const auto [found, added] = facts_[column.listPos].TryEmplace(v);
    if (!added) return *found;
    Facts& facts = *found;
    facts.splitKey = v;
    if (v != 0) {
      // A value whose category is gone leaves the cost as it is.
      const auto category = db_.categoryById.find(v);
      if (category != db_.categoryById.end()) facts.costf = category->second->costf;
      if (column.fieldId == request_.splitBy) {
        const std::int64_t filter = request_.categoryFilters[column.listPos];
        if (v != filter) facts.splitKey = CategoryBelow(db_.categoryById, v, filter);
      }
    }
    return facts;
  }

 private:
  QuillbookDbConnection& db_;
  const StatData& request_;
  std::vector<IdTable<Facts>> facts_;
};

// The split columns, numbered as the entries meet them and written into
// the request. Spreadsheets read the downloads by column position, so the
// columns are ordered by their first entry, by date and then by entry id,
// whatever order the plan reads the rows in (by date and project, by
// project, by id). Reading every entry's id would cost the statement a
// column, so the first date of each column is kept, and Settle asks for the
// ids of a day only when columns first met on that day tie.
class SplitColumns {
 public:
  explicit SplitColumns(StatData& request)
      : request_(request),
        known_(request.splitValues.size()),
        first_(known_, FirstEntry{0, 0}),
        column_(request.splitColumnOf.begin(), request.splitColumnOf.end()) {}
  // entry: the entry's id where the statement reads it, else 0.
  std::size_t Of(std::int64_t splitKey, double date, std::int64_t entry) {
    if (splitKey != lastKey_ || !haveLast_) {
      haveLast_ = true;
      lastKey_ = splitKey;
      const auto [found, added] = column_.try_emplace(splitKey, static_cast<int>(request_.splitValues.size()));
      if (added) {
        request_.splitColumnOf.emplace(splitKey, found->second);
        request_.splitValues.push_back(splitKey);
        first_.push_back({date, entry});
      }
      lastColumn_ = static_cast<std::size_t>(found->second);
    }
    FirstEntry& first = first_[lastColumn_];
    const FirstEntry met{date, entry};
    if (Before(met, first)) first = met;
    return lastColumn_;
  }

  // Renumbers the columns this run added (those of an earlier run keep
  // their places) and moves the rows' sums along. splitOrderOn(date) gives
  // the split values in the order of their first entry on that date's day.
  template <typename SplitOrderOn>
  void Settle(std::vector<StatSplitData>& rows, const SplitOrderOn& splitOrderOn) {
    const std::size_t count = request_.splitValues.size();
    // Mostly the plan met them in order already. Then nothing is allocated
    // here: a block taken at the end of the query, on top of all it freed,
    // keeps the thread's heap from shrinking.
    bool ordered = true;
    for (std::size_t c = known_ + 1; c < count && ordered; ++c) ordered = Before(first_[c - 1], first_[c]);
    if (ordered) return;

    std::vector<std::size_t> order(count);
    for (std::size_t c = 0; c < count; ++c) order[c] = c;
    const auto begin = order.begin() + static_cast<std::ptrdiff_t>(known_);
    std::sort(begin, order.end(), [&](std::size_t a, std::size_t b) { return Before(first_[a], first_[b]); });
    for (auto tie = begin; tie != order.end();) {
      auto after = tie + 1;
      while (after != order.end() && !Before(first_[*tie], first_[*after])) ++after;
      if (after - tie > 1) RankTie(tie, after, splitOrderOn(first_[*tie].date));
      tie = after;
    }

    std::vector<std::size_t> placeOf(count);
    for (std::size_t place = 0; place < count; ++place) placeOf[order[place]] = place;
    const std::vector<std::int64_t> values = request_.splitValues;
    for (std::size_t c = 0; c < count; ++c) {
      request_.splitValues[placeOf[c]] = values[c];
      request_.splitColumnOf[values[c]] = static_cast<int>(placeOf[c]);
    }
    std::vector<double> sums;
    for (StatSplitData& row : rows) {
      sums.swap(row.values);
      std::size_t size = 0;
      for (std::size_t c = 0; c < sums.size(); ++c) size = std::max(size, placeOf[c] + 1);
      row.values.assign(size, 0.0);
      for (std::size_t c = 0; c < sums.size(); ++c) row.values[placeOf[c]] = sums[c];
    }
  }

 private:
  struct FirstEntry {
    double date;
    std::int64_t entry;
  };
  static bool Before(const FirstEntry& a, const FirstEntry& b) {
    return a.date < b.date || (a.date == b.date && a.entry < b.entry);
  }
  // Puts the columns from tie up to after, first met on one day, in the
  // order of onDay (that day's split values by first entry). Thousands of
  // projects may tie on one day, so each finds its place in a map, not by a
  // search through the day.
  void RankTie(std::vector<std::size_t>::iterator tie, std::vector<std::size_t>::iterator after,
               const std::vector<std::int64_t>& onDay) const {
    std::unordered_map<std::int64_t, std::size_t> placeOnDay;
    placeOnDay.reserve(onDay.size());
    for (std::size_t place = 0; place < onDay.size(); ++place) placeOnDay.emplace(onDay[place], place);
    std::vector<std::pair<std::size_t, std::size_t>> ranked;  // place on the day, column
    ranked.reserve(static_cast<std::size_t>(after - tie));
    for (auto c = tie; c != after; ++c) {
      const auto found = placeOnDay.find(request_.splitValues[*c]);
      ranked.emplace_back(found == placeOnDay.end() ? onDay.size() : found->second, *c);
    }
    std::sort(ranked.begin(), ranked.end());
    for (const auto& [place, column] : ranked) *tie++ = column;
  }
  StatData& request_;
  std::size_t known_;  // columns of an earlier run
  std::vector<FirstEntry> first_;
  std::unordered_map<std::int64_t, int> column_;
  bool haveLast_ = false;
  std::int64_t lastKey_ = 0;
  std::size_t lastColumn_ = 0;
};

// The rows summed while the statement is read: row r's key is rows.KeyOf(r).
struct SummedRows {
  explicit SummedRows(std::size_t width) : width(width), rows(width) {}
  std::size_t width;
  GroupingTable rows;
  std::vector<StatSplitData> sums;
};

// The columns after the fixed ones, read per entry: the calculated field's
// value and the list fields' categories, with what follows from them.
class ExtraColumnReader {
 public:
  struct Values {
    bool calc = false;
    double calcValue = 0;        // the calculated field's value, summed in place of the amount
    double cost = 0;             // of an hour: the configured cost times the categories' factors
    std::int64_t splitKey = 0;   // the column, where a list field splits
  };
  ExtraColumnReader(QuillbookDbConnection& db, const StatData& request, const StatementPlan& plan)
      : plan_(plan),
        splitBy_(request.splitBy),
        baseCost_(ParseNumber(ConfigValue(&db, Setting::TimeCostF))),
        categories_(db, request, plan.listFields.size()),
        listValues_(plan.listFields.size(), 0) {}

  Values Read(const Statement& query) {
    Values values;
    values.cost = baseCost_;
    int column = plan_.firstExtra;
    for (const ExtraColumn& each : plan_.extra) {
      if (each.calc) {
        values.calc = true;
        values.calcValue = query.ColumnDouble(column++);
        continue;
      }
      const std::int64_t v = query.ColumnInt64(column++);
      listValues_[each.listPos] = v;
      const CategoryFactsCache::Facts category = categories_.Of(each, v);
      values.cost *= category.costf;
      if (each.fieldId == splitBy_) values.splitKey = category.splitKey;
    }
    return values;
  }
  // The list values of the entry read last, by the fields' positions.
  const std::vector<std::int64_t>& ListValues() const { return listValues_; }

 private:
  const StatementPlan& plan_;
  std::int64_t splitBy_;
  double baseCost_;
  CategoryFactsCache categories_;
  std::vector<std::int64_t> listValues_;
};

// The row of an entry's grouping key, added to the sums when it is new.
class RowFinder {
 public:
  RowFinder(const std::vector<GroupingStep>& steps, const ProjectFactsCache& projects, SummedRows& result)
      : steps_(steps),
        projects_(projects),
        result_(result),
        key_(steps.size()),
        // A key of project levels and the period alone names the same row
        // for every entry of one project in one period: it is looked up once
        // per project and period, not once per entry.
        projectPeriodKey_(std::all_of(steps.begin(), steps.end(), [](const GroupingStep& step) {
          return step.kind == GroupingStep::ProjectLevel || step.kind == GroupingStep::Period;
        })) {}

  std::size_t RowOf(const ProjectFactsCache::Facts& project, std::int64_t user, std::int64_t period,
                    const std::vector<std::int64_t>& listValues) {
    if (projectPeriodKey_) {
      if (projectRows_.size() <= project.slot) projectRows_.resize(project.slot + 1);
      ProjectRow& cached = projectRows_[project.slot];
      if (!cached.known || cached.period != period) {
        FillKey(project, user, period, listValues);
        cached = {true, period, RowOfKey()};
      }
      return cached.row;
    }
    FillKey(project, user, period, listValues);
    // Neighbouring entries often share their key (same day and project).
    if (result_.sums.empty() || key_ != lastKey_) {
      lastRow_ = RowOfKey();
      lastKey_ = key_;
    }
    return lastRow_;
  }

 private:
  struct ProjectRow {
    bool known = false;
    std::int64_t period = 0;
    std::size_t row = 0;
  };
  void FillKey(const ProjectFactsCache::Facts& project, std::int64_t user, std::int64_t period,
               const std::vector<std::int64_t>& listValues) {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      switch (steps_[i].kind) {
        case GroupingStep::ProjectLevel: key_[i] = projects_.AncestorId(project, steps_[i].index); break;
        case GroupingStep::User: key_[i] = user; break;
        case GroupingStep::Period: key_[i] = period; break;
        case GroupingStep::ListValue: key_[i] = listValues[steps_[i].index]; break;
      }
    }
  }
  std::size_t RowOfKey() {
    const std::size_t row = result_.rows.RowOf(key_.data());
    if (row == result_.sums.size()) {
      GrowFourfold(result_.sums, 1);
      result_.sums.emplace_back();
    }
    return row;
  }

  const std::vector<GroupingStep>& steps_;
  const ProjectFactsCache& projects_;
  SummedRows& result_;
  std::vector<std::int64_t> key_, lastKey_;
  std::size_t lastRow_ = 0;
  bool projectPeriodKey_;
  std::vector<ProjectRow> projectRows_;
};

std::vector<std::int64_t> SplitOrderOnDay(QuillbookDbConnection& db, const StatRequest& request, double date);

// One pass over the statement's rows: each entry whose project counts is
// converted to cost where asked and added to its key's row and split column.
SummedRows SumEntries(QuillbookDbConnection& db, StatData& request, const StatementPlan& plan) {
  const bool convertTime = request.calcFieldId == 0 && (request.spendingType == -1 || request.timeAsCost);
  int projectLevels = 0;
  const std::vector<GroupingStep> steps = GroupingSteps(request, plan, projectLevels);
  ProjectFactsCache projects(db, request, plan, projectLevels);
  ExtraColumnReader extras(db, request, plan);
  SplitColumns columns(request);
  SummedRows result(steps.size());
  RowFinder rows(steps, projects, result);

  double lastDate = std::nan("");
  std::int64_t lastPeriod = 0;
  Statement query(db, plan.sql);
  while (query.Step()) {
    // SQLite cuts a stored floating value to a whole number, saturating.
    const std::int64_t projectId = query.ColumnInt64(0);
    const double date = query.ColumnDouble(1);
    double amount = query.ColumnDouble(2);
    const std::int64_t spendingtype = query.ColumnInt64(3);
    const std::int64_t user = plan.readsUser ? query.ColumnInt64(4) : 0;
    const std::int64_t entry = plan.readsEntryId ? query.ColumnInt64(plan.entryColumn) : 0;

    const ProjectFactsCache::Facts& project = projects.Of(projectId);
    if (!project.visible) {
      request.dataLeftOut = true;
      continue;
    }
    const ExtraColumnReader::Values extra = extras.Read(query);
    if (extra.calc) amount = extra.calcValue;
    std::int64_t splitKey = extra.splitKey;
    if (request.splitBy == StatCode::Project) splitKey = project.splitKey;
    if (request.splitBy == StatCode::User) splitKey = user;

    // Entries come mostly in the order of their days.
    if (date != lastDate) {
      lastDate = date;
      lastPeriod = PeriodIndex(request.granularity, date);
    }
    if (spendingtype == SpendingType::Time && convertTime) amount *= extra.cost;

    result.sums[rows.RowOf(project, user, lastPeriod, extras.ListValues())].Add(columns.Of(splitKey, date, entry),
                                                                               amount);
    request.hasData = true;
  }
  columns.Settle(result.sums, [&](double date) { return SplitOrderOnDay(db, request, date); });
  return result;
}

// The split values of the request's entries on the day of date, in the
// order of their first entry there: the same request, whole, on that day
// alone and reading the entries' ids.
std::vector<std::int64_t> SplitOrderOnDay(QuillbookDbConnection& db, const StatRequest& request, double date) {
  StatData day;
  static_cast<StatRequest&>(day) = request;
  day.active = true;
  day.from = day.to = std::floor(date);
  SumEntries(db, day, PlanStatement(db, day, true));
  return day.splitValues;
}

// A request filled before: its rows add up.
void AddToStoredRows(SummedRows& summed, StatStorage& storage) {
  const std::size_t width = summed.width;
  for (std::size_t row = 0; row < summed.sums.size(); ++row) {
    const std::int64_t* values = summed.rows.KeyOf(row);
    StatSplitData& target = storage[StatGrouping(values, values + width)];
    if (target.values.empty() && target.total == 0) {
      target = std::move(summed.sums[row]);
    } else {
      for (std::size_t c = 0; c < summed.sums[row].values.size(); ++c) target.Add(c, summed.sums[row].values[c]);
    }
  }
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
  const StatementPlan plan = PlanStatement(*this, request);
  SummedRows summed = SumEntries(*this, request, plan);
  if (request.storage.empty()) {
    request.storage = StatStorage(summed.width, summed.rows.TakeKeys(), std::move(summed.sums));
  } else {
    AddToStoredRows(summed, request.storage);
  }
}
