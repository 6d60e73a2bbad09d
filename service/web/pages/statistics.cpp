// The statistics page ("stats": filter form, table or chart, and the
// downloads "data.csv" and "data.xls") and its chart image ("statsimg").
// Both only read; which entries count is the statistics query's rights test.
#include "platform/http/http_reply.h"
#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/db/user.h"
#include "service/stats/stat_chart.h"
#include "service/stats/stat_page_values.h"
#include "service/stats/stat_request.h"
#include "service/stats/stat_table.h"
#include "service/stats/stat_table_xls.h"
#include "service/web/user_choice.h"
#include "service/web/data/project_field_data.h"
#include "service/web/data/user_group_data.h"
#include "service/web/excel_download.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

// The request of either page, on caches loaded as the query needs them.
StatData ReadRequest(WebRequest& request, StatPage page) {
  QuillbookDbConnection& db = request.db;
  // Both caches are filled before the parameters are read, so either caller can go straight on to
  // the query with what is returned.
  db.LoadCategories();
  db.LoadProjects(false);
  StatData data;
  ReadStatisticsRequest(request.Params(), db.enabledLogFields, page, data);
  return data;
}

// Reads the filters, runs the query at most once, then leaves by one of three ways: the CSV
// download, the Excel download or the HTML page.
void StatisticsPage(WebRequest& request) {
  QuillbookDbConnection& db = request.db;
  StatData data = ReadRequest(request, StatPage::Table);
  UserListData users;
  ListChoosableUsers(request, users);
  const std::string format = request.Raw("format");
  // Runs ahead of the format branches because the CSV, the Excel file and the HTML table are all
  // written from this same data. When no query is wanted, they are written from the request's
  // values alone.
  if (StatisticsQueryWanted(data, StatPage::Table)) db.QueryStatistics(data);
  const DisplayFormats& formats = request.Formats();

  if (format == "csv") {
    request.Send(Content::Bytes("text/csv", StatisticsText(db, formats, data)), Disposition::Attachment("data.csv"));
    return;
  }
  // A true result means the reply is done. On false the code falls through to the HTML page, where
  // "xls" is not "graph", so the table is shown.
  if (format == "xls" && SendExcelDownload(request, ExcelAlternative::CsvDownload, [&] {
        request.Send(Content::Bytes("application/vnd.ms-excel", StatisticsTableXls(db, formats, data)),
                     Disposition::Attachment("data.xls"));
      }))
    return;
  const bool graph = format == "graph";
  if (data.dataLeftOut)
    request.Message(WEBMSG_ERR, Html::Literal("Data is left out because of lack of permission"));
  // Only a message: with two groupings, for example, the page still goes on to show the chart
  // image below it.
  if (graph && data.groupings.size() >= 2)
    request.Message(WEBMSG_ERR, Html::Literal("Grouping is not supported in graphs"));

  WebPage page = request.OpenPage("stats.htm");
  page.Set("fields", WriteLogFieldsJs(db, "fields", true, -1));
  page.Set("trees", WriteTreeArraysJs(db, false, -1));
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  Js statinfo = StatisticsFilterJs(data);
  statinfo += WriteUserListJs(users, true, true);
  page.Set("statinfo", statinfo);
  // Moved into the page: a long table is not copied.
  page.Set("stattable", graph ? StatisticsChartImgTag(data, db.enabledLogFields) : StatisticsTableHtml(db, formats, data));
  request.WritePage(page);
}

// The image is a request of its own, so it reads the filters and runs the query again; nothing is
// kept from the page that shows it.
void StatisticsChartPage(WebRequest& request) {
  StatData data = ReadRequest(request, StatPage::Chart);
  if (StatisticsQueryWanted(data, StatPage::Chart)) request.db.QueryStatistics(data);
  request.Send(Content::Bytes("image/png", StatisticsChartPng(request.db, request.Formats(), data)));
}

}  // namespace

void AddStatisticsArea(WebTables& tables) {
  // Shared by both pages, so whoever may open the statistics page may also fetch its chart.
  const Needs readableEntries = Needs::AnyUser("the statistics count only entries the viewer may read");
  tables.AddPage("stats", StatisticsPage, readableEntries);
  tables.AddPage("statsimg", StatisticsChartPage, readableEntries);
}
