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
  // Only whether the list stays empty matters here: one choosable user is enough to make the
  // script variable mgm_users true, and the names themselves are not written to the page.
  ListChoosableUsers(request, users);
  WebPage page = request.OpenPage("reports.htm");
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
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
  // Turns the request's parameters into the report's filter, with the categories and projects
  // already loaded into the connection. RunProjectReport then works on the same object, so the
  // download and the page are both written from one result.
  ReadProjectReportRequest(request.Params(), db, report);
  const std::string format = request.Raw("format");
  RunProjectReport(db, report);

  // For "xls" a true result means the response is done and the page must not be written as well.
  // On false, control falls through and the same report is shown as a page. The lambda captures
  // locals by reference, so it must not be kept beyond this call.
  if (format == "xls" && SendExcelDownload(request, ExcelAlternative::Page, [&] {
        request.Send(Content::Bytes("application/vnd.ms-excel", ProjectSummaryXls(db, request.Formats(), report)),
                     Disposition::Attachment("data.xls"));
      }))
    return;
  // Reached only when the report is shown as a page, since a completed download has already
  // returned.
  if (report.hours.dataLeftOut)
    request.Message(WEBMSG_ERR, Html::Literal("Data is left out because of lack of permission"));
  WebPage page = request.OpenPage("rproject.htm");
  page.Set("fields", WriteLogFieldsJs(db, "fields", true, -1));
  // Written with false where the field list above gets true, so the trees are not limited to
  // enabled entries.
  page.Set("trees", WriteTreeArraysJs(db, false, -1));
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  page.Set("info", ReportFilterJs(report.hours, report.expenseDetails, report.projectId));
  page.Set("report", ProjectSummaryHtml(db, DisplayFormats::Of(&db), report));
  request.WritePage(page);
}

}  // namespace

void AddReportArea(WebTables& tables) {
  tables.AddPage("reports", ReportsPage, Needs::AnyUser("the way into the reports; it shows no figures"));
  tables.AddPage("rproject", ProjectReportPage,
                 Needs::AnyUser("counts only entries the viewer may read; expense details need Read entries"));
}
