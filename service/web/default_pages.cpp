// The default pages: the spendings calendar for people who book or read
// entries, the project list for everyone else. They carry the display
// formats; the calendar and the list data are written by their own writers.
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

void SpendingsPage(WebRequest& request) {
  TemplateParser page = request.OpenPage("weeks.htm");
  page.SetValue("config", WriteFormatConfigJs(request.data));
  request.WritePage(page);
}

void ProjectListPage(WebRequest& request) {
  TemplateParser page = request.OpenPage("project_list.htm");
  page.SetValue("config", WriteFormatConfigJs(request.data));
  request.WritePage(page);
}

}  // namespace

void AddDefaultPages(PageTable& pages) {
  pages["spendings"] = SpendingsPage;
  pages["project_list"] = ProjectListPage;
}
