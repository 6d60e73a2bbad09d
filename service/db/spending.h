#pragma once
// Time and cost entries, and the entry list query.
#include <cstdint>
#include <functional>

#include "common/dates.h"
#include <memory>
#include <string>
#include <vector>

#include "log_field.h"
#include "paging.h"

struct Project;

struct Spending {
  std::int64_t id = 0;
  bool planning = false;
  std::int64_t user = 0;
  Project* project = nullptr;  // the cached project; none when not found or not filled
  std::int64_t projectId = 0;
  TDateTime date = 0;
  double amount = 0;
  std::int64_t spendingtype = 0;  // 1 time, 2 cost
  std::int8_t sheetstate = 0;
  std::vector<LogFieldData> customs;  // one per enabled custom field of the type, in enabledLogFields order
};

struct SpendingData : PagingData, TimeRanger {
  std::vector<std::unique_ptr<Spending>> items;
  std::string sortKey;
  int sortDir = 0;               // 1 ascending, any other value descending
  std::int64_t userId = -1;      // -1 the current user
  std::string userName;
  bool allUsers = false;
  bool onlyAccepted = false;     // sheetstate 3 only
  std::int64_t projectFilter = -1;  // -1 none; sub-projects included
  Project* project = nullptr;       // the filter project, set by the query
  std::int64_t spendingtype = 0;
  std::vector<LogFieldData> customFilters;
  // When set, every row read is handed here instead of kept in items: a
  // download writes each row as it is read, whatever the number of rows.
  std::function<void(const Spending&)> eachRow;

  void ClearItems() { items.clear(); }
};
