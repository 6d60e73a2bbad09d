// The calendar ("spendings", the default page of people who book): five
// weeks of one user with the hours and expenses of each day from two
// statistics queries, each week's totals, sheet state and buttons, and the
// users whose calendar may be chosen.
#include "common/clock.h"
#include "common/weeks.h"
#include "service/db/connection.h"
#include "service/db/log_field.h"
#include "service/db/report_period.h"
#include "service/db/right_bits.h"
#include "service/db/spending_sheet.h"
#include "service/db/stat_data.h"
#include "service/db/user.h"
#include "service/web/pages/booking/booking_params.h"
#include "service/web/data/user_group_data.h"
#include "service/web/data/week_data.h"
#include "service/web/format_values.h"
#include "service/web/user_choice.h"
#include "service/web/web_tables.h"

namespace {

// Another user's sheet states are shown to whoever may read his entries:
// his manager, or a reader of all entries.
bool MaySeeSheetsOf(QuillbookDbConnection& db, const User& viewer, std::int64_t userId) {
  if (userId == viewer.id || db.HasRootProjectRight(Right::ReadEntries)) return true;
  User user;
  user.id = userId;
  return db.LoadUser(user) && user.manager == viewer.id;
}

void CalendarPage(WebRequest& request) {
  QuillbookDbConnection& db = request.db;
  db.LoadCategories();
  db.LoadProjects(false);
  const TDateTime selectedParam = ParseYmd(request.KeptText("seldate"), 0);
  const TDateTime selected = selectedParam == 0 ? DateOf(AppNow()) - 14 : DateOf(selectedParam);
  const std::int64_t userParam = ShownUserParam(request);
  const TDateTime first = WeekFirstDate(selected, WeekStart::Sunday) - 14;

  StatData time;
  time.kind = 1;
  time.from = first;
  time.to = first + 35 - 1;
  time.granularity = StatGranularity::Day;
  time.spendingType = SpendingType::Time;
  time.userId = userParam;
  time.groupings = {StatCode::Period};
  for (const LogField& field : db.enabledLogFields) {
    if (field.datatype != FieldType::List) continue;
    time.categoryFilters.push_back(-1);
    time.categoryFilterSet.push_back(false);
  }
  ReportPeriodBounds(time);
  StatData cost = time;
  cost.spendingType = SpendingType::Cost;
  db.QueryStatistics(time);
  db.QueryStatistics(cost);

  UserListData users;
  ListChoosableUsers(request, users);
  if (userParam != -1 && userParam == db.GetUndeletableUserId()) {
    request.Message(WEBMSG_INFO, Html::Text(ResultCodeText(ResultCode::ProtectedUserEntry)));
  }
  SpendingSheetsData sheets;
  sheets.from = first;
  sheets.to = first + 35 - 1;
  sheets.user = userParam == -1 ? request.CurrentUser().id : userParam;
  if (MaySeeSheetsOf(db, request.CurrentUser(), sheets.user)) db.ListSpendingSheets(sheets);

  WebPage page = request.OpenPage("weeks.htm");
  request.AddHiddenInput("seldate", DateToYmd(selected));
  page.Set("config", WriteFormatConfigJs(db, request.Formats()));
  page.Set("weeks", WriteWeeksTableHtml(request.Formats(), time, sheets, cost));
  Js jsdata = WriteWeeksDatesJs(time, selected);
  jsdata += WriteUserListJs(users, true, true);
  page.Set("jsdata", jsdata);
  request.WritePage(page);
}

}  // namespace

void AddCalendarArea(WebTables& tables) {
  tables.AddPage("spendings", CalendarPage,
                 Needs::AnyUser("each user's own calendar; the statistics count only entries the viewer may read"));
}
