#pragma once
// The statistics request and its result: what the statistics page, its chart,
// the project report and the weeks calendar ask QueryStatistics to count, and
// the table of sums it fills (one row per grouping key, one column per split
// value).
#include <cstdint>
#include <map>
#include <vector>

#include "common/weeks.h"
#include "paging.h"  // TimeRanger
#include "stat_storage.h"

struct Project;

// Codes of granularity (the period of an entry).
namespace StatGranularity {
constexpr std::int8_t Year = 2;
constexpr std::int8_t Month = 3;
constexpr std::int8_t Week = 4;
constexpr std::int8_t Day = 5;
// Week periods are the entries' weeks. The query numbers them and the labels
// name them from this one value, so the two cannot drift a day apart.
inline constexpr WeekStart WeekPeriodStart = WeekStart::Sunday;
}  // namespace StatGranularity

// Codes of groupings and splitBy besides a list field's id.
namespace StatCode {
constexpr std::int64_t Project = 0;  // the project at the next level below the filter project
constexpr std::int64_t None = -1;    // splitBy only: a single column
constexpr std::int64_t User = -2;
constexpr std::int64_t Period = -3;  // groupings only
}  // namespace StatCode

// What a request asks for: which entries count, how they are grouped and
// split. The query asks again with a copy of it (the split columns' order on
// a day), so everything that decides the entries belongs here, and only here.
struct StatRequest : TimeRanger {
  std::int8_t granularity = 0;       // 2 year, 3 month, 4 week, 5 day; other: every entry in period 0
  std::int64_t spendingType = -1;    // 1 time, 2 cost, -1 both (then time counts as cost)
  std::int64_t projectId = -1;       // that project's subtree; -1 the root; -2 none chosen yet
  std::vector<std::int64_t> categoryFilters;  // one per enabled list field: its category's subtree, -1 none
  std::vector<bool> categoryFilterSet;        // parallel: that filter applies
  std::int64_t splitBy = -1;         // columns: -1 none, 0 project, -2 user, a list field's id
  bool allUsers = false;             // every user's entries (userId still restricts)
  bool onlyAccepted = false;         // only entries of accepted weeks
  bool timeAsCost = false;           // time converted to cost also when one type is chosen
  std::int64_t calcFieldId = 0;      // a number field summed instead of the amount; 0 none
  std::int64_t userId = -1;          // -1 the current user
  // The row grouping codes, outermost first (0, -2, -3 or a list field's id).
  std::vector<std::int64_t> groupings;
};

// A request and its result, written by QueryStatistics.
struct StatData : StatRequest {
  std::vector<std::int64_t> categoryFieldIds; // the enabled list fields' ids, in order
  bool hasData = false;
  bool dataLeftOut = false;  // an entry was skipped for lack of rights
  std::map<std::int64_t, int> splitColumnOf;  // split value -> column
  std::vector<std::int64_t> splitValues;      // column -> split value, in order of first occurrence
  StatStorage storage;
};

// Parent steps from project up to ancestor: 0 when they are the same, -1
// when the walk passes the top without meeting ancestor.
int ProjectStepsToAncestor(const Project& project, const Project& ancestor);
// The id of project's ancestor `level` steps below ancestor (level 0 is
// ancestor itself); -1 when project does not lie that deep below ancestor.
std::int64_t ProjectAncestorAtLevel(const Project& project, const Project& ancestor, int level);
