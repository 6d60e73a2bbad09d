// The two time sheet status pages: fifteen weeks of hours, expenses and
// sheet states, of the logged-in user alone ("timesheet_status_personal")
// or of the users he may list ("timesheet_status_users").
#include "common/clock.h"
#include "common/weeks.h"
#include "service/db/connection.h"
#include "service/db/user.h"
#include "service/db/weekly_totals.h"
#include "service/web/data/week_data.h"
#include "service/web/format_values.h"
#include "service/web/user_choice.h"
#include "service/web/web_tables.h"

namespace {

// Sets both the length of the date range and the number of weeks in the totals, which have to
// agree.
constexpr int kStatusWeeks = 15;

// Both status pages run through here; they differ only in whose weeks are collected and in the
// template.
void StatusPage(WebRequest& request, bool allUsers, const char* templateFile) {
  QuillbookDbConnection& db = request.db;
  const TDateTime fromParam = ParseYmd(request.KeptText("fromdate"), 0);
  // A date of 0 stands for none given. The default goes back 98 days, which is 14 weeks, so that
  // the fifteenth and last week shown is the current one.
  const TDateTime from = DateOf(fromParam == 0 ? AppNow() - 98 : fromParam);
  db.LoadCategories();
  db.LoadProjects(false);
  const std::int64_t superAdmin = db.GetUndeletableUserId();

  WeeklySpendingTotals totals;
  if (allUsers) {
    UserListData users;
    ListChoosableUsers(request, users);
    for (const auto& user : users.items) {
      // The undeletable account is left out of the list of users, but the personal page does not
      // filter it, so it can still see its own weeks.
      if (user->id != superAdmin) totals.users.push_back(user->id);
    }
  } else {
    totals.users.push_back(request.CurrentUser().id);
  }
  totals.from = WeekFirstDate(from, WeekStart::Sunday);
  // The last day is included: 15 * 7 - 1 = 104 days after the first Sunday, which is a Saturday.
  totals.to = totals.from + kStatusWeeks * 7 - 1;
  totals.weeks = kStatusWeeks;
  // Users, dates and week count must be set before these two calls, which both work on the same
  // totals object.
  db.LoadWeeklyTotals(totals);
  db.LoadUsersSheetStates(totals);

  WebPage page = request.OpenPage(templateFile);
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  // The script gets the Sunday the range really starts on, not the date that was asked for, so its
  // dates match the table.
  page.Set("jsdata", JsWriter().Code("var from_date = ").Value(JsExpr::DateValue(totals.from)).Code(";\r\n").Done());
  page.Set("tstab", WriteTimesheetStatusTable(request.db, request.Formats(), totals));
  request.WritePage(page);
}

void UsersStatusPage(WebRequest& request) { StatusPage(request, true, "timesheet_status_users.htm"); }

void PersonalStatusPage(WebRequest& request) { StatusPage(request, false, "timesheet_status_personal.htm"); }

}  // namespace

void AddTimesheetArea(WebTables& tables) {
  tables.AddPage("timesheet_status_users", UsersStatusPage,
                 Needs::AnyUser("lists only the users the viewer manages, or all with the right to read all entries"));
  tables.AddPage("timesheet_status_personal", PersonalStatusPage, Needs::AnyUser("each user's own weeks"));
}
