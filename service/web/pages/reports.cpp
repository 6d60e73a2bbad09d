// The reports page (the way into the reports) and the project report, shown
// as a page or downloaded as "data.xls". Both only read.
#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/db/user.h"
#include "service/stats/project_report.h"
#include "service/web/user_choice.h"
#include "service/web/data/project_field_data.h"
#include "service/web/excel_download.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

void ReportsPage(WebRequest& request) {
  QuillbookDbConnection& db = request.db;
  db.LoadCategories();
  db.LoadProjects(false);
  // Whether the user has anybody else to report on.
  UserListData users;
  ListChoosableUsers(request.data, users);
  WebPage page = request.OpenPage("reports.htm");
  page.Set("config", WriteFormatConfigJs(request.data));
  JsWriter filter;
  filter.Code("var mgm_users = ").Value(JsExpr::Bool(!users.items.empty())).Code(";");
  page.Set("filter", filter.Done());
  request.WritePage(page);
}

void ProjectReportPage(WebRequest& request) {
  QuillbookDbConnection& db = request.db;
  db.LoadCategories();
  db.LoadProjects(false);
  ProjectReport report;
  ReadProjectReportRequest(request.Params(), db, report);
  const std::string format = request.Raw("format");
  RunProjectReport(db, report);

  if (format == "xls") {
    SendExcelDownload(request, ExcelAlternative::Page, [&] {
      request.SendDownload("application/vnd.ms-excel", "data.xls", ProjectSummaryXls(db, DisplayFormats::Of(&db), report));
    });
    return;
  }
  if (report.hours.dataLeftOut)
    request.data.AddMessage(WEBMSG_ERR, Html::Literal("Data is left out because of lack of permission"));
  WebPage page = request.OpenPage("rproject.htm");
  page.Set("fields", WriteLogFieldsJs(db, "fields", true, -1));
  page.Set("trees", WriteTreeArraysJs(db, false, -1));
  page.Set("config", WriteFormatConfigJs(request.data));
  page.Set("info", ReportFilterJs(report.hours, report.expenseDetails, report.projectId));
  page.Set("report", ProjectSummaryHtml(db, DisplayFormats::Of(&db), report));
  request.WritePage(page);
}

}  // namespace

void AddReportArea(WebTables& tables) {
  tables.pages["reports"] = {ReportsPage};
  tables.pages["rproject"] = {ProjectReportPage};
}
