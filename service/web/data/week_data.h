#pragma once
// The booking week: the weekly page's selected day and day totals (script
// and asynchronous reply), the sheet box with its buttons, the five-week
// calendar and the 15-week time sheet status table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dates.h"
#include "platform/http/html.h"
#include "platform/http/js_writer.h"
#include "service/db/configured_formats.h"

class QuillbookDbConnection;

struct SpendingData;
struct SpendingSheet;
struct SpendingSheetsData;
struct StatData;
struct WeeklySpendingTotals;

// "var active_date = MakeDate("y-m-d");" and "var dayselix = K;" with K -1
// in week mode, else the weekday of the date (Sunday 1 .. Saturday 7).
Js WriteActiveDateJs(bool weekMode, TDateTime date);

// The entries' sums per day of the Sunday-to-Saturday week of a date and
// for the whole week. An entry outside that week counts nowhere.
struct WeekSums {
  TDateTime sunday = 0;
  double days[7] = {0, 0, 0, 0, 0, 0, 0};
  double week = 0;
};
WeekSums SumWeek(const SpendingData& entries, TDateTime date);

// The week total as the page shows it: one decimal, the configured separator.
std::string WeekTotalText(const DisplayFormats& formats, const WeekSums& sums);

// "var <name>_daily = new Array(DayTotal("y-m-d","7,5",7.5) x 7);" and
// "var <name>_weektotal = "37,5";" (one decimal, the configured separator
// in the texts, "." in the plain numbers).
void AppendDailyTotalsJs(JsWriter& js, const DisplayFormats& formats, const WeekSums& sums);
// The reply members "<name>_daily" : [{"date","amount","damount"} x 7] and
// "<name>_weektotal" : "...".
void AppendDailyTotalsJson(JsWriter& js, const DisplayFormats& formats, const WeekSums& sums);

template <std::size_t N>
Js WriteDailyTotalsJs(const DisplayFormats& formats, const SpendingData& entries, const char (&name)[N], TDateTime date) {
  JsWriter js;
  js.Code("var ").Code(name).Code("_daily = new Array(\r\n");
  const WeekSums sums = SumWeek(entries, date);
  AppendDailyTotalsJs(js, formats, sums);
  js.Code("var ").Code(name).Code("_weektotal = ");
  js.Value(JsExpr::Str(WeekTotalText(formats, sums))).Code(";\r\n");
  return js.Done();
}

template <std::size_t N>
Js WriteDailyTotalsJson(const DisplayFormats& formats, const SpendingData& entries, const char (&name)[N], TDateTime date) {
  JsWriter js;
  js.Code("\"").Code(name).Code("_daily\" : [");
  const WeekSums sums = SumWeek(entries, date);
  AppendDailyTotalsJson(js, formats, sums);
  js.Code("]\r\n, \"").Code(name).Code("_weektotal\" : ").Value(JsExpr::Str(WeekTotalText(formats, sums))).Code("\r\n");
  return js.Done();
}


// Time sheet states as text with their image, and as the status icon.
Html SheetStateCaption(int state);
Html SheetStateIcon(int state);
// "Jan." ... "Dec." ("May" without a dot) of the date's month.
std::string MonthAbbreviation(TDateTime date);

// The state of the last listed sheet dated from weekStart up to, not
// including, seven days later; 0 when there is none.
int WeekSheetState(const SpendingSheetsData& sheets, TDateTime weekStart);
// That sheet itself; null when there is none.
const SpendingSheet* WeekSheet(const SpendingSheetsData& sheets, TDateTime weekStart);
// <div class="shnote">...</div> with the manager's note of a declined week;
// nothing in any other state or without a note.
Html DeclineNoteHtml(int state, const std::string& note);
// The sheet buttons of a week in the own view (Submit, Withdraw, Submit
// again) or a manager's (Accept and Reject, Reconsider, Reopen); each calls
// OnSheetAction(new state,'yyyy-MM-dd' of the Monday).
Html SheetActionLinks(bool ownView, int state, TDateTime monday);

// "weekts": <div class="shstate">caption</div><div class="shbtns">buttons</div>
// for the week that starts on the whole day of sheets.from; the own view
// when shownUser is -1. A declined week adds the manager's note.
Html WriteWeekSheetStateHtml(const SpendingSheetsData& sheets, std::int64_t shownUser);

// "jsdata", first part: from_date, to_date (the time request's range),
// ref_date (the selected date) and userid (the time request's user, -1 own).
Js WriteWeeksDatesJs(const StatData& time, TDateTime selected);

// "weeks": the five-week calendar from the Sunday of time.from, with the
// day's hours and expenses from the two statistics (grouped by day), the
// week totals, sheet states and buttons (own view when time.userId is -1).
Html WriteWeeksTableHtml(const DisplayFormats& formats, const StatData& time, const SpendingSheetsData& sheets,
                         const StatData& cost);

// "tstab": one column per user of the totals (names read through the
// connection), one row per week with expenses, hours and state.
Html WriteTimesheetStatusTable(QuillbookDbConnection& db, const DisplayFormats& formats,
                               const WeeklySpendingTotals& totals);
