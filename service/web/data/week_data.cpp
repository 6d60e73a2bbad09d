// The week writers. Amounts in the calendar and the status table are whole
// numbers (rounded half away from zero); the weekly page's totals have one
// decimal. User and database texts pass through Html::Text or JsExpr::Str.
#include "service/web/data/week_data.h"

#include <cmath>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/weeks.h"
#include "service/db/connection.h"
#include "service/db/spending.h"
#include "service/db/spending_sheet.h"
#include "service/db/stat_data.h"
#include "service/db/weekly_totals.h"

namespace {

// Rounds down to the day number, so 45000.75 gives 45000. A plain cast would cut towards zero and
// move a negative time such as -0.25 to day 0 instead of day -1.
std::int64_t WholeDay(TDateTime date) { return static_cast<std::int64_t>(std::floor(date)); }

// The day's sum of a statistics request grouped by day (key: the day number).
double DayValue(const StatData& stats, std::int64_t day) {
  // A day without bookings has no entry in the storage and counts as 0, so callers can ask for
  // every day of a range without checking first.
  const auto found = stats.storage.find(StatGrouping{day});
  return found == stats.storage.end() ? 0.0 : found->second.GetValue(0);
}

// With no decimals there is no separator to choose, which is why the calendar needs no format
// setting for its amounts.
Html Whole(double value) { return Html::Text(FloatToDotFixed(value, 0)); }

Html DateAttribute(TDateTime date) { return Html::Text(IsoDateText(date)); }

}  // namespace

// The script gets -1 as the selected day in week mode, a value no weekday has, so the two modes
// cannot be confused.
Js WriteActiveDateJs(bool weekMode, TDateTime date) {
  JsWriter js;
  js.Code("var active_date = MakeDate(").Value(JsExpr::Str(DateToYmd(date))).Code(");\r\n");
  js.Code("var dayselix = ").Value(JsExpr::Int(weekMode ? -1 : DayOfWeek(date))).Code(";\r\n");
  return js.Done();
}

// Each entry is placed by its distance in whole days from the Sunday: with the Sunday at 45000, an
// entry at 45003.5 has index 3 and is added to Wednesday.
WeekSums SumWeek(const SpendingData& entries, TDateTime date) {
  WeekSums sums;
  sums.sunday = WeekFirstDate(date, WeekStart::Sunday);
  const std::int64_t first = WholeDay(sums.sunday);
  for (const auto& entry : entries.items) {
    const std::int64_t index = WholeDay(entry->date) - first;
    // Besides dropping entries of other weeks, this keeps the index inside the seven elements of
    // `days`.
    if (index < 0 || index > 6) continue;
    sums.days[index] += entry->amount;
    // The week adds the unrounded amounts, so it can differ from the sum of the days as displayed:
    // two days of 0.04 each show 0.0, but the week of 0.08 shows 0.1.
    sums.week += entry->amount;
  }
  return sums;
}

std::string WeekTotalText(const DisplayFormats& formats, const WeekSums& sums) {
  return FloatToFixed(sums.week, 1, formats.decimalSeparator);
}

// Writes the elements and also the closing bracket and semicolon of the array, so the caller must
// have opened "new Array(" before, as WriteDailyTotalsJs does.
void AppendDailyTotalsJs(JsWriter& js, const DisplayFormats& formats, const WeekSums& sums) {
  const char separator = formats.decimalSeparator;
  for (int d = 0; d < 7; ++d) {
    if (d > 0) js.Code(",");
    // A date counts in days, so adding `d` to the Sunday gives that weekday. The amount is passed
    // twice: as text for display and as a number to calculate with.
    js.Value(JsExpr::Call("DayTotal", {JsExpr::Str(DateToYmd(sums.sunday + d)),
                                       JsExpr::Str(FloatToFixed(sums.days[d], 1, separator)),
                                       JsExpr::Num(sums.days[d], 1)}));
    js.Code("\r\n");
  }
  js.Code(");\r\n");
}

// Unlike the script form, this writes only the list elements; the caller supplies both square
// brackets. The separator goes into the quoted text only, so a decimal comma cannot break the
// JSON.
void AppendDailyTotalsJson(JsWriter& js, const DisplayFormats& formats, const WeekSums& sums) {
  const char separator = formats.decimalSeparator;
  for (int d = 0; d < 7; ++d) {
    if (d > 0) js.Code(",");
    js.Code("{\"date\": ").Value(JsExpr::Str(DateToYmd(sums.sunday + d)));
    js.Code(",\"amount\": ").Value(JsExpr::Str(FloatToFixed(sums.days[d], 1, separator)));
    js.Code(",\"damount\": ").Value(JsExpr::Num(sums.days[d], 1)).Code("}\r\n");
  }
}

// The texts contain image tags and so are built as literal markup. A state outside the four known
// ones gets the bare word without an image.
Html SheetStateCaption(int state) {
  switch (state) {
    case SheetState::NotSubmitted:
      return Html::Literal("timesheet not submitted");
    case SheetState::Submitted:
      return Html::Literal("<img src=\"img/pending.png\"> timesheet submitted");
    case SheetState::Declined:
      return Html::Literal("<img src=\"img/disabled.png\"> timesheet declined");
    case SheetState::Accepted:
      return Html::Literal("<img src=\"img/enabled.png\"> timesheet accepted");
    default:
      return Html::Literal("timesheet");
  }
}

Html SheetStateIcon(int state) {
  switch (state) {
    case SheetState::NotSubmitted:
      return Html::Literal(
          "<img src=\"img/tsempty.png\"  alt=\"timesheet not submitted\" title=\"timesheet not submitted\" >");
    case SheetState::Submitted:
      return Html::Literal(
          "<img src=\"img/pending.png\"  alt=\"timesheet submitted\"     title=\"timesheet submitted\"     >");
    case SheetState::Declined:
      return Html::Literal(
          "<img src=\"img/disabled.png\" alt=\"timesheet declined\"      title=\"timesheet declined\"      >");
    case SheetState::Accepted:
      return Html::Literal(
          "<img src=\"img/enabled.png\"  alt=\"timesheet accepted\"      title=\"timesheet accepted\"      >");
    default:
      return Html::Literal("X");
  }
}

std::string MonthAbbreviation(TDateTime date) {
  // The empty first element lets the month number be used directly as the index: 5 gives "May".
  static const char* const kMonths[13] = {"",     "Jan.", "Feb.", "Mar.", "Apr.", "May", "Jun.",
                                          "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
  int year, month, day;
  DecodeDate(date, year, month, day);
  return month >= 1 && month <= 12 ? kMonths[month] : "";
}

// A week without a sheet is treated like one whose sheet is not submitted, so the caption and the
// Submit button work before any sheet exists.
int WeekSheetState(const SpendingSheetsData& sheets, TDateTime weekStart) {
  const SpendingSheet* sheet = WeekSheet(sheets, weekStart);
  return sheet == nullptr ? SheetState::NotSubmitted : sheet->state;
}

// The result points into `sheets` and is valid only while that list is neither changed nor
// destroyed.
const SpendingSheet* WeekSheet(const SpendingSheetsData& sheets, TDateTime weekStart) {
  const std::int64_t first = WholeDay(weekStart);
  const SpendingSheet* found = nullptr;
  for (const SpendingSheet& sheet : sheets.sheets) {
    // The range is half open: with `first` at 45000, dates 45000 to 45006 match and 45007 belongs
    // to the next week. The loop runs on after a match, so a later sheet of the same week replaces
    // an earlier one.
    if (sheet.date >= first && sheet.date < first + 7) found = &sheet;
  }
  return found;
}

Html DeclineNoteHtml(int state, const std::string& note) {
  // The state is tested as well as the note, so a note still attached to a sheet in another state
  // is not shown.
  if (state != SheetState::Declined || note.empty()) return Html();
  return Html::Literal("<div class=\"shnote\"><span class=\"shnote-label\">Note from the manager:</span> ") +
         Html::Text(note) + Html::Literal("</div>");
}

namespace {

// The script argument stands in single quotes because the onclick attribute uses double ones. The
// handler's result is returned so that a false from it stops the browser from following "#".
Html SheetLink(int code, TDateTime monday, const Html& label) {
  return Html::Literal("<a href=\"#\" onclick=\"return OnSheetAction(") + Html::Number(code) + Html::Literal(",'") +
         DateAttribute(monday) + Html::Literal("')\">") + label + Html::Literal("</a>");
}

}  // namespace

// Each button carries the state to change to, not the present one. A declined week, for example,
// goes back to Submitted through the user's "Submit again", and then offers the manager Accept and
// Reject. An accepted week has no button in the own view, nor has an unsubmitted one in the
// manager's.
Html SheetActionLinks(bool ownView, int state, TDateTime monday) {
  if (ownView) {
    switch (state) {
      case SheetState::NotSubmitted:
        return SheetLink(SheetState::Submitted, monday, Html::Literal("Submit"));
      case SheetState::Submitted:
        return SheetLink(SheetState::NotSubmitted, monday, Html::Literal("Withdraw"));
      case SheetState::Declined:
        return SheetLink(SheetState::Submitted, monday, Html::Literal("Submit again"));
      default:
        return Html();
    }
  }
  switch (state) {
    case SheetState::Submitted:
      return SheetLink(SheetState::Accepted, monday, Html::Literal("Accept")) + Html::Literal(" ") +
             SheetLink(SheetState::Declined, monday, Html::Literal("Reject"));
    case SheetState::Declined:
      return SheetLink(SheetState::Submitted, monday, Html::Literal("Reconsider"));
    case SheetState::Accepted:
      return SheetLink(SheetState::Submitted, monday, Html::Literal("Reopen"));
    default:
      return Html();
  }
}

Html WriteWeekSheetStateHtml(const SpendingSheetsData& sheets, std::int64_t shownUser) {
  const TDateTime sunday = DateOf(sheets.from);
  // The sheet is looked up once because both its state and its note are needed; WeekSheetState
  // would give the state alone.
  const SpendingSheet* sheet = WeekSheet(sheets, sunday);
  const int state = sheet == nullptr ? SheetState::NotSubmitted : sheet->state;
  // The manager's note on a declined week tells the user what to change.
  return Html::Literal("<div class=\"shstate\">") + SheetStateCaption(state) +
         Html::Literal("</div><div class=\"shbtns\">") + SheetActionLinks(shownUser == -1, state, sunday + 1) +
         Html::Literal("</div>") + DeclineNoteHtml(state, sheet == nullptr ? std::string() : sheet->note);
}

// The times of day are cut off, so the script receives plain dates.
Js WriteWeeksDatesJs(const StatData& time, TDateTime selected) {
  JsWriter js;
  js.Code("var from_date = ").Value(JsExpr::DateValue(DateOf(time.from))).Code(";\r\n");
  js.Code("var to_date = ").Value(JsExpr::DateValue(DateOf(time.to))).Code(";\r\n");
  js.Code("var ref_date = ").Value(JsExpr::DateValue(DateOf(selected))).Code(";\r\n");
  js.Code("var userid = ").Value(JsExpr::Int(time.userId)).Code(";\r\n");
  return js.Done();
}

// Both statistics are read by day number, starting at the whole day of `time.from`. That day must
// be a Sunday, since the headings and the weekend class depend on the column alone. Week totals
// add unrounded values: seven days of 0.4 hours each show 0, while the week shows 3.
Html WriteWeeksTableHtml(const DisplayFormats& formats, const StatData& time, const SpendingSheetsData& sheets,
                         const StatData& cost) {
  const Html currency = Html::Text(formats.currencySymbol);
  const std::int64_t first = WholeDay(time.from);
  // Read once before the loops, so every cell is compared with the same day even if midnight
  // passes meanwhile.
  const std::int64_t today = WholeDay(AppNow());
  const bool ownView = time.userId == -1;
  Html out = Html::Literal(
      "<table class=\"daily\" id=\"weektable\" ><tr class=\"hdr\"><td width=\"12%\">Su<td width=\"12%\">Mo"
      "<td width=\"12%\">Tu<td width=\"12%\">We<td width=\"12%\">Th<td width=\"12%\">Fr<td width=\"12%\">Sa"
      "<td width=\"\">Week</tr>");
  for (int row = 0; row < 5; ++row) {
    const std::int64_t weekStart = first + 7 * row;
    const Html rowClass = row % 2 == 0 ? Html::Literal("o") : Html::Literal("n");
    double weekTime = 0, weekCost = 0;
    out += Html::Literal("<tr>");
    for (int column = 0; column < 7; ++column) {
      const std::int64_t day = weekStart + column;
      const double dayTime = DayValue(time, day);
      const double dayCost = DayValue(cost, day);
      weekTime += dayTime;
      weekCost += dayCost;
      // The weekend class replaces the alternating row class in the first and last day columns.
      const Html cellClass = column == 0 || column == 6 ? Html::Literal("we") : rowClass;
      out += Html::Literal("<td class=\"") + cellClass + Html::Literal(" selable\" date=\"") +
             DateAttribute(static_cast<TDateTime>(day)) + Html::Literal("\">");

      Html label = Html::Number(DayOfMonth(static_cast<TDateTime>(day)));
      Html labelClass = Html::Literal("daynr");
      // The first of a month also names the month, as in "1 Feb.", so the reader can see where the
      // calendar changes month.
      if (DayOfMonth(static_cast<TDateTime>(day)) == 1) {
        label += Html::Literal(" ") + Html::Text(MonthAbbreviation(static_cast<TDateTime>(day)));
        labelClass = Html::Literal("daynrf");
      }
      if (day == today) {
        label += Html::Literal(" (today)");
        // Added to the class chosen above, so a today that is also the first of a month keeps both
        // styles.
        labelClass += Html::Literal(" daynow");
      }
      // Eight hours fill the bar.
      double width = std::trunc(dayTime * 100 * 0.125);
      // Six hours give 75 percent and 3.5 hours give 43 after the fraction is cut; ten hours would
      // give 125 and are held at 100 so the bar stays within its cell.
      if (width > 100) width = 100;
      out += Html::Literal("<div class=\"") + labelClass + Html::Literal("\">") + label + Html::Literal("</div>");
      out += Html::Literal("<div class=\"paddiv\"><div class=\"sptot\">") + Whole(dayTime) + Html::Literal(" h.</div>");
      // The test uses the unrounded amount, so 0.3 is still printed, as 0. Without expenses a
      // non-breaking space keeps the line from collapsing.
      if (dayCost != 0) {
        out += Html::Literal("<div class=\"sptotc\">") + currency + Html::Literal(" ") + Whole(dayCost) +
               Html::Literal("</div>");
      } else {
        out += Html::Literal("<div class=\"sptotc\">&nbsp;</div>");
      }
      out += Html::Literal("<div style=\"width:") + Html::Number(static_cast<std::int64_t>(width)) +
             Html::Literal("%\" class=\"daysizer\"><!-- ---></div></div></td>");
    }
    const TDateTime monday = static_cast<TDateTime>(weekStart + 1);
    // The sheet is searched from the Sunday that starts the row, whereas the cell's date and the
    // buttons use the Monday.
    const int state = WeekSheetState(sheets, static_cast<TDateTime>(weekStart));
    out += Html::Literal("<td class=\"") + rowClass + Html::Literal(" selable week\" date=\"") + DateAttribute(monday) +
           Html::Literal("\"><div class=\"weektot\">") + Whole(weekTime) + Html::Literal(" h.</div>");
    if (weekCost != 0) {
      out += Html::Literal("<div class=\"weektot2\">") + currency + Html::Literal(" ") + Whole(weekCost) +
             Html::Literal("</div>");
    } else {
      out += Html::Literal("<div class=\"weektot2\">&nbsp;</div>");
    }
    out += Html::Literal("<div class=\"shstate\">") + SheetStateCaption(state) +
           Html::Literal("</div><div class=\"shbtns\">") + SheetActionLinks(ownView, state, monday) +
           Html::Literal("</div></td>");
  }
  out += Html::Literal("</table>");
  return out;
}

// The figures are indexed by user first and week second, although the table is written week by
// week. Expenses, times and states must therefore hold an entry for every listed user and each of
// the `weeks` weeks.
Html WriteTimesheetStatusTable(QuillbookDbConnection& db, const DisplayFormats& formats,
                               const WeeklySpendingTotals& totals) {
  const char separator = formats.decimalSeparator;
  const Html currency = Html::Text(formats.currencySymbol);
  const TDateTime from = DateOf(totals.from);
  Html out = Html::Literal("<table id=\"tstab\"><thead><tr><td>Week");
  for (std::int64_t id : totals.users) {
    User user;
    user.id = id;
    // Only the id is set beforehand; the name and e-mail used in the heading come from this call,
    // made once per column.
    db.LoadUser(user);
    const Html name = Html::Text(user.name);
    out += Html::Literal("<td>");
    if (user.email.empty()) {
      out += name;
    } else {
      out += Html::Literal("<a href=\"mailto:") + Html::Text(user.email) + Html::Literal("\">") + name +
             Html::Literal("</a>");
    }
  }
  out += Html::Literal("</thead><tbody>");
  for (int week = 0; week < totals.weeks; ++week) {
    // The row's date attribute holds the Sunday, while the visible first cell shows the Monday
    // after it.
    const TDateTime sunday = from + 7 * week;
    out += Html::Literal("<tr date=\"") + DateAttribute(sunday) + Html::Literal("\"><td>") +
           Html::Text(formats.Date(sunday + 1));
    for (std::size_t i = 0; i < totals.users.size(); ++i) {
      out += Html::Literal("<td class=\"data\" userid=\"") + Html::Number(totals.users[i]) + Html::Literal("\" >");
      const double expenses = totals.expenses[i][week];
      // Expenses come before the hours and only when positive: 12 and 37.5 hours read as the
      // currency symbol, "12 + 38h." and the state icon.
      if (expenses > 0) {
        out += currency + Html::Text(FloatToFixed(expenses, 0, separator)) + Html::Literal(" + ");
      }
      out += Html::Text(FloatToFixed(totals.time[i][week], 0, separator)) + Html::Literal("h.") + Html::Literal(" ") +
             SheetStateIcon(totals.states[i][week]);
      // The notes may cover fewer users or weeks than the other figures, so both sizes are checked
      // before one is read; a cell without a note ends after its icon.
      if (i < totals.notes.size() && static_cast<std::size_t>(week) < totals.notes[i].size())
        out += DeclineNoteHtml(totals.states[i][week], totals.notes[i][week]);
    }
  }
  out += Html::Literal("</tbody></table>");
  return out;
}
