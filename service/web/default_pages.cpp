// The default pages: the spendings calendar for people who book or read
// entries, the project list for everyone else. They carry the display
// formats; the calendar and the list data are written by their own writers.
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

void SpendingsPage(WebRequest& request) {
  WebPage page = request.OpenPage("weeks.htm");
  page.Set("config", WriteFormatConfigJs(request.data));
  request.WritePage(page);
}

void ProjectListPage(WebRequest& request) {
  WebPage page = request.OpenPage("project_list.htm");
  page.Set("config", WriteFormatConfigJs(request.data));
  request.WritePage(page);
}

}  // namespace

void AddDefaultArea(WebTables& tables) {
  tables.pages["spendings"] = {SpendingsPage};
  tables.pages["project_list"] = {ProjectListPage};
}
