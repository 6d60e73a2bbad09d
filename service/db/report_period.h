#pragma once
// Report-period presets: a period kind of the entry, report and statistics
// pages turned into a date range, relative to AppNow.
#include <cstdint>

#include "common/dates.h"
#include "service/db/paging.h"  // TimeRanger

// First day of the month n months after (n < 0: before) the month of date.
TDateTime MonthStartPlus(TDateTime date, std::int32_t n);
// 1 January of the year n years after (n < 0: before) the year of date.
TDateTime YearStartPlus(TDateTime date, std::int32_t n);

// Kinds: 1 the caller's from/to; 3-5 the year before last, last year, this
// year; 6-8 the same for months; 9-11 for Sunday-to-Saturday weeks; 12-14
// the day before yesterday, yesterday, today (with the time of day). Those
// kinds set active; any other kind leaves it false and the dates unchanged.
void ReportPeriodBounds(TimeRanger& range);
