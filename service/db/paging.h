#pragma once
// Paging state of a list query, and the date range of a query.
#include <cstdint>

#include "common/dates.h"

struct PagingData {
  bool more = false;      // counting stopped: more than ten pages followed the start row
  int pageSize = -1;      // rows per page; -1 all rows
  int start = 0;          // first row of the page (0-based); -1 asks for the last page
  int total = 0;          // rows counted
  bool noPaging = false;  // read every row (user list)
};

struct TimeRanger {
  std::int8_t kind = 0;  // report-period preset
  TDateTime from = 0;       // day numbers
  TDateTime to = 0;
  bool active = false;  // the range applies
};
