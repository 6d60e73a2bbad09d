#pragma once
// The project report: for one project (or all) and a period, the hours and
// their cost per sub-project one level below it, the expenses as a total or
// entry by entry, and the totals; as an HTML table or an Excel workbook.
#include <cstdint>
#include <string>

#include "platform/http/html.h"
#include "platform/http/js_writer.h"
#include "service/db/configured_formats.h"
#include "service/db/spending.h"
#include "service/db/stat_data.h"

class HttpValues;
class QuillbookDbConnection;

// No project chosen: nothing is counted and the report is empty.
constexpr std::int64_t kNoReportProject = -2;

struct ProjectReport {
  std::int64_t projectId = kNoReportProject;  // "all projects" already replaced by the root's id
  bool expenseDetails = false;                // the expenses entry by entry
  StatData hours;                             // hours per sub-project
  StatData cost;                              // the same hours valued as cost
  StatData expenses;                          // expense total per sub-project (without details)
  SpendingData expenseList;                   // every expense entry (with details)
  bool expensesCounted = false;               // `expenses` was queried
  bool expensesListed = false;                // `expenseList` was queried
};

// Reads "prj", "expdt", "range", "sd", "ed" and "vr" into the report's
// requests and bounds their period. Unusable numbers take their defaults; an
// impossible "sd" or "ed" date raises EConvertError. Needs the connection's
// project cache (for "all projects") and its enabled fields.
void ReadProjectReportRequest(const HttpValues& params, QuillbookDbConnection& db, ProjectReport& report);

// Runs the queries of a chosen project: hours, cost, then the expense list
// or the expense total. Unknown project: EQuillbook(301); the expense list
// without 0x401 on the project: EQuillbook(8).
void RunProjectReport(QuillbookDbConnection& db, ProjectReport& report);

// The page's filter state: prjid, timerange, start_date, end_date, verified, expdt.
Js ReportFilterJs(const StatData& hours, bool expenseDetails, std::int64_t projectId);

// The report table ("" when no project was chosen).
Html ProjectSummaryHtml(QuillbookDbConnection& db, const DisplayFormats& formats, const ProjectReport& report);

// The report as workbook bytes ("" when no project was chosen).
std::string ProjectSummaryXls(QuillbookDbConnection& db, const DisplayFormats& formats, const ProjectReport& report);
