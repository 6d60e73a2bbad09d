// The weekly entry page ("spendings_weekly"): one user's time and expense
// entries of the week that holds the selected day, the day totals, the
// week's sheet state with its buttons and what the booking forms need. An
// entry action sent in the background ("async") is answered here with the
// week's rows and totals and the action's result text, in one object.
#include "common/clock.h"
#include "common/weeks.h"
#include "service/db/connection.h"
#include "service/db/result_codes.h"
#include "service/db/spending.h"
#include "service/db/spending_sheet.h"
#include "service/web/pages/booking/booking_params.h"
#include "service/web/data/entry_list_data.h"
#include "service/web/data/project_field_data.h"
#include "service/web/data/spending_rows.h"
#include "service/web/data/week_data.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

// One user's week, filled by WeeklyPage and then read either by the full page or by the background
// reply.
struct WeekEntries {
  SpendingData time;
  SpendingData cost;
  SpendingSheetsData sheets;
};

// "{" + rows + "," + expense rows + "," + time totals + "," + expense totals
// + ","actres":"<result text>"" + "}".
void SendWeekReply(WebRequest& request, WeekEntries& week, TDateTime selected) {
  QuillbookDbConnection& db = request.db;
  const int result = request.ActionResult();
  // The writers' pieces carry no outer braces or separators, so a further piece needs its own
  // comma here.
  Js body = JsWriter().Code("{").Done();
  body += WriteSpendingRowsJson(db, week.time, "datarows");
  body += JsWriter().Code(",").Done();
  body += WriteSpendingRowsJson(db, week.cost, "datarows_cost");
  body += JsWriter().Code(",").Done();
  body += WriteDailyTotalsJson(request.Formats(), week.time, "time", selected);
  body += JsWriter().Code(",").Done();
  body += WriteDailyTotalsJson(request.Formats(), week.cost, "cost", selected);
  // Result 0 gives an empty text, so "actres" is present in every reply; a cause, where there is
  // one, follows after a space.
  std::string text = result != 0 ? ResultCodeText(result) : "";
  if (const std::string cause = ResultCauseText(result, &db); !cause.empty()) text += " " + cause;
  body += JsWriter().Code(",\"actres\":").Value(JsExpr::Str(text)).Code("}").Done();
  request.Send(Content::Script(body));
}

void WeeklyPage(WebRequest& request) {
  QuillbookDbConnection& db = request.db;
  const bool weekMode = request.IntDef("wk", 0) != 0;
  const TDateTime selected = SelectedDate(request);
  const std::int64_t userParam = ShownUserParam(request);
  // userParam keeps -1 for the viewer's own week, while shownUser holds the actual id. The entry
  // lists and the sheet buttons get the first, the sheet query the second. For viewer 7, no "user"
  // gives -1 and 7; "user=9" gives 9 in both.
  const std::int64_t shownUser = userParam == -1 ? request.CurrentUser().id : userParam;
  std::string shownName = request.CurrentUser().name;
  if (userParam != -1) {
    User user;
    user.id = userParam;
    // A user that cannot be loaded gets an empty name, so the viewer's name does not end up over
    // another user's week.
    shownName = db.LoadUser(user) ? user.name : "";
  }
  db.LoadCategories();
  db.LoadProjects(false);

  WeekEntries week;
  for (SpendingData* list : {&week.time, &week.cost}) {
    list->userId = userParam;
    list->userName = shownName;
    list->kind = 2;  // no period: the week is the listing's own
  }
  db.ListUserSpendings(week.time, selected, SpendingType::Time);
  db.ListUserSpendings(week.cost, selected, SpendingType::Cost);
  // The sheet range runs from Sunday to Saturday: for Wednesday the 10th, from the 7th to the
  // 13th.
  const TDateTime sunday = WeekFirstDate(selected, WeekStart::Sunday);
  week.sheets.from = sunday;
  week.sheets.to = sunday + 6;
  week.sheets.user = shownUser;
  db.ListSpendingSheets(week.sheets);
  // Compared with shownUser, so the message also appears when the protected user looks at his own
  // week without a "user" parameter.
  if (shownUser == db.GetUndeletableUserId()) {
    request.Message(WEBMSG_INFO, Html::Text(ResultCodeText(ResultCode::ProtectedUserEntry)));
  }

  // The background reply needs only the rows, totals and result text, so it leaves before the last
  // used values and the template are loaded.
  if (request.IsAsync()) {
    SendWeekReply(request, week, selected);
    return;
  }

  // The type is set before loading, as it is the only thing that tells the two otherwise equal
  // requests apart.
  Spending lastTime, lastCost;
  lastTime.spendingtype = SpendingType::Time;
  lastCost.spendingtype = SpendingType::Cost;
  db.LoadLastUsedValues(lastTime);
  db.LoadLastUsedValues(lastCost);

  WebPage page = request.OpenPage("spendings_weekly.htm");
  // SelectedDate has already put today in place of a missing day, so the form carries a definite
  // date.
  request.AddHiddenInput("seldate", DateToYmd(selected));
  // Both booking forms stand on one page; the suffixes keep their defaults apart.
  Js defs = WriteSpendingDefaultsJs(lastTime, "_time");
  defs += WriteSpendingDefaultsJs(lastCost, "_cost");
  page.Set("defs", defs);
  // The type is -1 here, where a page for a single entry type passes that type, because this page
  // books both.
  page.Set("trees", WriteTreeArraysJs(db, true, -1));
  page.Set("config", WriteFormatConfigJs(db, request.Formats()));
  Js fields = WriteLogFieldsJs(db, "fields_time", true, SpendingType::Time);
  fields += WriteLogFieldsJs(db, "fields_cost", true, SpendingType::Cost);
  page.Set("fields", fields);
  page.Set("weekts", WriteWeekSheetStateHtml(week.sheets, userParam));
  // The time list's filter is written for both lists, which were given the same user, name and
  // kind above.
  Js data = WriteSpendingFilterJs(week.time);
  data += WriteSpendingRowsJs(db, week.time, "datarows", "DataObjTime");
  data += WriteSpendingRowsJs(db, week.cost, "datarows_cost", "DataObjCost");
  data += WriteActiveDateJs(weekMode, selected);
  data += WriteDailyTotalsJs(request.Formats(), week.time, "time", selected);
  data += WriteDailyTotalsJs(request.Formats(), week.cost, "cost", selected);
  page.Set("spending_data", data);
  request.WritePage(page);
}

}  // namespace

// One registration covers the full page and the background answer, since WeeklyPage chooses
// between them itself.
void AddWeeklyArea(WebTables& tables) {
  tables.AddPage("spendings_weekly", WeeklyPage,
                 Needs::AnyUser("each user's own week; the entry listing checks the right to another user's"));
}
