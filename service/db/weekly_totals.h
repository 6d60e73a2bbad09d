#pragma once
// Per-user weekly sums of time and cost entries, with the sheet states.
#include <cstdint>

#include "common/dates.h"
#include <string>
#include <vector>

struct WeeklySpendingTotals {
  TDateTime from = 0;  // first day of week 0 (a Sunday)
  TDateTime to = 0;
  std::vector<std::int64_t> users;                 // one table row per entry
  std::vector<std::vector<double>> time;           // [user row][week]
  std::vector<std::vector<double>> expenses;       // [user row][week]
  std::vector<std::vector<std::uint8_t>> states;   // [user row][week]
  std::vector<std::vector<std::string>> notes;     // [user row][week], the note of the state's change
  int weeks = 0;

  // One row per entry of users, weeks cells per row, all 0.
  void AllocateTables() {
    const std::size_t cells = weeks > 0 ? static_cast<std::size_t>(weeks) : 0;
    time.assign(users.size(), std::vector<double>(cells, 0.0));
    expenses.assign(users.size(), std::vector<double>(cells, 0.0));
    states.assign(users.size(), std::vector<std::uint8_t>(cells, 0));
    notes.assign(users.size(), std::vector<std::string>(cells));
  }
  void FreeTables() {
    time.clear();
    expenses.clear();
    states.clear();
    notes.clear();
  }
};
