#pragma once
// The statistics request of the statistics page and of its chart image, read
// from the request parameters with every default of the page that reads it.
#include <string>
#include <vector>

#include "service/db/log_field.h"
#include "service/db/stat_data.h"

class HttpValues;

// Which page reads the request: their defaults and a few rules differ.
enum class StatPage { Table, Chart };

// The deepest project grouping "lvl" may ask for: each level is one grouping
// code, and no project tree is deeper than this.
constexpr int kMaxProjectLevels = 32;
// And no table needs more grouping levels than this in all.
constexpr std::size_t kMaxGroupings = 64;

// Fills the request part of data from the parameters: granularity, period
// (preset applied with ReportPeriodBounds), project, split, one filter per
// enabled list field of enabledFields (in their order), users, type, cost
// conversion, calculated field, accepted-only flag and groupings (the chart
// keeps only the first). Never raises for a malformed number (its default is
// taken); an impossible "sd" or "ed" date raises EConvertError.
void ReadStatisticsRequest(const HttpValues& params, const std::vector<LogField>& enabledFields, StatPage page,
                           StatData& data);

// Whether the page asks the statistics query to run: the table page when a
// calculated field (0 included) was given, the chart when it has a granularity.
bool StatisticsQueryWanted(const StatData& data, StatPage page);
