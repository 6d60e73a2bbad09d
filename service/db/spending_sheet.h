#pragma once
// Weekly time sheets.
#include <cstdint>

#include "common/dates.h"
#include <string>
#include <vector>

// The states of a week's sheet, copied into every entry of the week.
namespace SheetState {
constexpr int NotSubmitted = 0;
constexpr int Submitted = 1;
constexpr int Declined = 2;
constexpr int Accepted = 3;  // locks the week's entries
}  // namespace SheetState

struct SpendingSheet {
  TDateTime date = 0;     // the week key (its Monday)
  TDateTime changed = 0;  // last state change
  std::int64_t id = -1;  // -1 not stored yet
  std::string note;
  std::uint8_t state = 0;  // 0 not submitted, 1 submitted, 2 declined, 3 accepted
  std::int64_t user = -1;
  int email = 0;  // reminder mark
  TDateTime emaildate = 0;
};

struct SpendingSheetsData {
  TDateTime from = 0;
  TDateTime to = 0;
  std::int64_t user = -1;
  std::vector<SpendingSheet> sheets;
};
