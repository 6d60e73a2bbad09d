// The project report. Both renderings are built from one table model, so the
// page and the workbook always show the same rows and figures.
#include "service/stats/project_report.h"

#include <charconv>
#include <vector>

#include "common/dates.h"
#include "common/numbers.h"
#include "platform/http/http_values.h"
#include "service/stats/request_numbers.h"
#include "service/stats/workbook_save.h"
#include "platform/http/url_coding.h"
#include "platform/xls/xls_writer.h"
#include "service/db/connection.h"
#include "service/db/project.h"
#include "service/db/report_period.h"
#include "service/db/right_bits.h"
#include "service/db/tree_walks.h"

namespace {

// One row per key of the hours' storage; cost stays 0 where the cost query has no row for that
// key.
struct ReportLine {
  std::string name;
  double hours = 0;
  double cost = 0;
};

struct ExpenseLine {
  std::string description;
  double amount = 0;
};

struct ReportTable {
  std::string title;
  std::string costHeader;
  bool projectRows = true;
  std::vector<ReportLine> lines;
  double totalHours = 0;
  double totalCost = 0;
  std::vector<ExpenseLine> expenseLines;  // with expense details
  double totalExpenses = 0;
  double grandTotal = 0;
};

// A report names only the projects the viewer may see; the figures of the
// others are left out by the queries already.
std::string VisibleName(QuillbookDbConnection& db, std::int64_t id) {
  // An unknown project and one without read right both give an empty name, so a caller cannot tell
  // them apart.
  Project* project = db.FindProject(id);
  return project && db.HasProjectRight(*project, Right::Read) ? project->name : std::string();
}

// Turns the query results into rows and totals once, for both renderings. It runs no statistics
// query itself: RunProjectReport must have filled the storages and set the flag that says which
// expense source is valid.
ReportTable BuildTable(QuillbookDbConnection& db, const DisplayFormats& formats, const ProjectReport& report) {
  ReportTable table;
  if (db.rootProject && db.rootProject->id == report.projectId) {
    table.title = "All projects";
  } else {
    table.title = VisibleName(db, report.projectId);
  }
  table.costHeader = "Cost of time spent [" + formats.currencySymbol + "]";
  const StatStorage& hours = report.hours.storage;
  // A single row whose only key is -1 stands for no sub-project, so it would just repeat the
  // total: the rows are then left out and the totals remain. An empty storage keeps projectRows
  // true but yields no lines.
  table.projectRows = !(hours.size() == 1 && hours.begin()->first.size() == 1 && hours.begin()->first[0] == -1);
  for (const auto& [key, row] : hours) {
    // Asked once per row, so that an interrupted request leaves a long report by exception instead
    // of finishing it.
    db.ThrowIfInterrupted();
    ReportLine line;
    // Key -1 names no project: its row keeps its figures and an empty name.
    if (!key.empty() && key[0] != -1) {
      line.name = VisibleName(db, key[0]);
    }
    line.hours = row.GetValue(0);
    // Cost is joined to hours by the whole key, since the two queries may return different sets of
    // rows; the hours decide which rows appear.
    if (auto costRow = report.cost.storage.find(key); costRow != report.cost.storage.end())
      line.cost = costRow->second.GetValue(0);
    table.lines.push_back(line);
  }
  for (const auto& [key, row] : hours) table.totalHours += row.GetValue(0);
  // Summed from the storage, not from the lines, so that a cost row without a matching hours row
  // still counts in the total.
  for (const auto& [key, row] : report.cost.storage) table.totalCost += row.GetValue(0);
  if (report.expensesListed) {
    for (const auto& entry : report.expenseList.items) {
      db.ThrowIfInterrupted();
      ExpenseLine line;
      // A negative index means that no field supplies a text; the description then stays empty,
      // but the amount is still listed and counted.
      const int textIndex = FirstUnsetFieldValueIndex(*entry);
      if (textIndex >= 0) line.description = entry->customs[static_cast<size_t>(textIndex)].text;
      line.amount = entry->amount;
      table.totalExpenses += entry->amount;
      table.expenseLines.push_back(line);
    }
  } else if (report.expensesCounted) {
    for (const auto& [key, row] : report.expenses.storage) table.totalExpenses += row.GetValue(0);
  }
  // Only money is added here: a time cost of 300 and expenses of 50 give 350, and the hours stay a
  // separate figure.
  table.grandTotal = table.totalExpenses + table.totalCost;
  return table;
}

Html Money(double value) { return Html::Text(FloatToDotFixed(value, 2)); }
// Hours are rounded only for the page, while the workbook gets the unrounded numbers. Rounding
// comes after summing, so three rows of 0.4 show as 0 and their total of 1.2 as 1.
Html Hours(double value) { return Html::Text(FloatToDotFixed(value, 0)); }

}  // namespace

// Fills the hours request completely first, then derives the cost, expense and list requests from
// it, so that all four cover the same project, period and acceptance filter. Run it before
// RunProjectReport.
void ReadProjectReportRequest(const HttpValues& params, QuillbookDbConnection& db, ProjectReport& report) {
  report.projectId = IntegerOr<std::int64_t>(params, "prj", kNoReportProject);
  // -1 asks for all projects and becomes the root's id, which BuildTable later compares to choose
  // its title; without a root project it stays -1. A missing "prj" gives kNoReportProject instead.
  if (report.projectId == -1 && db.rootProject) report.projectId = db.rootProject->id;
  report.expenseDetails = IntegerOr<std::int64_t>(params, "expdt", 0) != 0;

  StatData& hours = report.hours;
  hours.granularity = 1;
  hours.kind = static_cast<std::int8_t>(IntegerOr<std::int32_t>(params, "range", 2));
  // A missing start or end takes the far end of the range, which leaves that side of the period
  // open.
  hours.from = ParseYmd(URL_Decode(params.GetValue("sd")), 0);
  hours.to = ParseYmd(URL_Decode(params.GetValue("ed")), FarFutureDate);
  hours.projectId = report.projectId;
  hours.splitBy = StatCode::None;
  hours.categoryFilters.clear();
  hours.categoryFilterSet.clear();
  // The two filter vectors run in step, one entry per enabled list field in field order; -1 with
  // false sets no filter for that field. Both are cleared above, so a reused report does not pile
  // up entries.
  for (const LogField& field : db.enabledLogFields) {
    if (field.datatype != FieldType::List) continue;
    hours.categoryFilters.push_back(-1);
    hours.categoryFilterSet.push_back(false);
  }
  hours.allUsers = true;
  hours.onlyAccepted = IntegerOr<std::int32_t>(params, "vr", 0) != 0;
  hours.calcFieldId = 0;
  hours.timeAsCost = false;
  hours.spendingType = SpendingType::Time;
  hours.groupings = {StatCode::Project};
  // The bounds must be settled before the copies below, because cost, expenses and the list take
  // over from, to and active as they stand now.
  ReportPeriodBounds(hours);

  // Copies of the finished hours request that differ in one setting each: cost values the same
  // time as money, expenses counts the other spending type.
  report.cost = hours;
  report.cost.timeAsCost = true;
  report.expenses = hours;
  report.expenses.spendingType = SpendingType::Cost;

  SpendingData& list = report.expenseList;
  // Page size -1 from entry 0 asks for the entries in one piece rather than page by page.
  list.pageSize = -1;
  list.start = 0;
  list.sortKey = "date";
  list.sortDir = 1;
  list.allUsers = true;
  list.onlyAccepted = hours.onlyAccepted;
  list.projectFilter = report.projectId;
  list.from = hours.from;
  list.to = hours.to;
  list.active = hours.active;
}

void RunProjectReport(QuillbookDbConnection& db, ProjectReport& report) {
  // Both expense flags stay false here, and the two renderings return empty for the same project
  // id.
  if (report.projectId == kNoReportProject) return;
  db.QueryStatistics(report.hours);
  db.QueryStatistics(report.cost);
  if (report.expenseDetails) {
    db.ListSpendings(report.expenseList, static_cast<int>(SpendingType::Cost));
    // The flag is set only after the query has returned, so a query that throws does not leave an
    // unfilled list marked as valid.
    report.expensesListed = true;
  } else {
    db.QueryStatistics(report.expenses);
    report.expensesCounted = true;
  }
}

// Writes the filter as script variables, each through the JsExpr form of its type, so that dates
// are quoted and flags become booleans. The dates are those of the request after bounding, not the
// raw parameters.
Js ReportFilterJs(const StatData& hours, bool expenseDetails, std::int64_t projectId) {
  JsWriter js;
  js.Code("var prjid=").Value(JsExpr::Int(projectId)).Code(";");
  js.Code("var timerange = ").Value(JsExpr::Int(hours.kind)).Code(";\r\n");
  js.Code("var start_date = ").Value(JsExpr::Str(DateToYmd(hours.from))).Code(";\r\n");
  js.Code("var end_date = ").Value(JsExpr::Str(DateToYmd(hours.to))).Code(";\r\n");
  js.Code("var verified = ").Value(JsExpr::Bool(hours.onlyAccepted)).Code(";\r\n");
  js.Code("var expdt = ").Value(JsExpr::Bool(expenseDetails)).Code(";\r\n");
  return js.Done();
}

// Names, the title and the currency symbol are user text: escaped, unlike
// the bare cells of the table itself, which stay unclosed as the page's
// style sheet expects.
Html ProjectSummaryHtml(QuillbookDbConnection& db, const DisplayFormats& formats, const ProjectReport& report) {
  if (report.projectId == kNoReportProject) return {};
  const ReportTable table = BuildTable(db, formats, report);
  Html h = Html::Literal("<table id=\"rptab\">\r\n<tr><td colspan=\"3\" id=\"rptitle\">") + Html::Text(table.title) +
           Html::Literal("\r\n<tr><td colspan=\"3\" class=\"spacing\">\r\n");
  h += Html::Literal("<tr><td><td>Time spent [h]<td>") + Html::Text(table.costHeader);
  if (table.projectRows) {
    for (const ReportLine& line : table.lines)
      h += Html::Literal("<tr><td>") + Html::Text(line.name) + Html::Literal("<td class=\"r\">") + Hours(line.hours) +
           Html::Literal("<td class=\"r\">") + Money(line.cost);
    h += Html::Literal("<tr class=\"sm\"><td><td colspan=\"2\" class=\"line\">");
  }
  h += Html::Literal("<tr class=\"total\"><td>Total time spent<td class=\"r\">") + Hours(table.totalHours) +
       Html::Literal("<td class=\"r\">") + Money(table.totalCost);
  if (report.expensesListed) {
    for (const ExpenseLine& line : table.expenseLines)
      h += Html::Literal("<tr><td colspan=\"2\">") + Html::Text(line.description) + Html::Literal("<td class=\"r\">") +
           Money(line.amount);
    h += Html::Literal("<tr class=\"sm\"><td><td><td class=\"line\">");
    h += Html::Literal("<tr class=\"total\"><td>Total expenses<td class=\"r\"><td class=\"r\">") +
         Money(table.totalExpenses);
  } else if (report.expensesCounted) {
    h += Html::Literal("<tr><td>Expenses<td class=\"r\"><td class=\"r\">") + Money(table.totalExpenses);
  }
  h += Html::Literal("<tr class=\"sm\"><td><td><td class=\"line\"><tr class=\"total\"><td>Total<td class=\"r\"><td class=\"r\">") +
       Money(table.grandTotal) + Html::Literal("</table>\r\n");
  return h;
}

// Lays the same table out in columns 2 to 4, with one running row number. Two projects and three
// listed expenses take rows 6 and 7, the time total row 8, the expenses rows 9 to 11, their total
// row 12 and the grand total row 13.
std::string ProjectSummaryXls(QuillbookDbConnection& db, const DisplayFormats& formats, const ProjectReport& report) {
  if (report.projectId == kNoReportProject) return {};
  const ReportTable table = BuildTable(db, formats, report);
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  sheet.SetColumnWidth(2, 20);
  sheet.SetColumnWidth(3, 15);
  sheet.SetColumnWidth(4, 15);
  XlsCellStyle title;
  title.fontPoints = 18;
  sheet.SetText(2, 2, table.title);
  sheet.SetStyle(2, 2, title);
  sheet.SetText(5, 3, "Time spent [h]");
  sheet.SetText(5, 4, table.costHeader);

  XlsCellStyle bold;
  bold.bold = true;
  // The top border draws the sum line above a figure, where the page uses a row of its own for it.
  XlsCellStyle boldRuled = bold;
  boldRuled.topBorderColour = 0x000000;
  int row = 6;
  if (table.projectRows) {
    for (const ReportLine& line : table.lines) {
      sheet.SetText(row, 2, line.name);
      sheet.SetNumber(row, 3, line.hours);
      sheet.SetNumber(row, 4, line.cost);
      ++row;
    }
  }
  sheet.SetText(row, 2, "Total time spent");
  sheet.SetNumber(row, 3, table.totalHours);
  sheet.SetNumber(row, 4, table.totalCost);
  sheet.SetStyle(row, 2, bold);
  sheet.SetStyle(row, 3, boldRuled);
  sheet.SetStyle(row, 4, boldRuled);
  ++row;
  // Captures row by reference and moves it on, so each call fills the next free row.
  auto totalRow = [&](const char* label, double value) {
    sheet.SetText(row, 2, label);
    sheet.SetNumber(row, 4, value);
    sheet.SetStyle(row, 2, bold);
    sheet.SetStyle(row, 3, bold);
    sheet.SetStyle(row, 4, boldRuled);
    ++row;
  };
  if (report.expensesListed) {
    for (const ExpenseLine& line : table.expenseLines) {
      // An entry without a description leaves its text cell unset; the row is still used for the
      // amount.
      if (!line.description.empty()) sheet.SetText(row, 2, line.description);
      sheet.SetNumber(row, 4, line.amount);
      ++row;
    }
    totalRow("Total expenses", table.totalExpenses);
  } else if (report.expensesCounted) {
    sheet.SetText(row, 2, "Expenses");
    sheet.SetNumber(row, 4, table.totalExpenses);
    ++row;
  }
  totalRow("Total", table.grandTotal);
  return WorkbookBytes(book, db);
}
