// Weekly time sheets: the week key, the sheet rows with their state and
// reminder mark, and the state change with who may make it.
#include <cmath>
#include <string>

#include "common/clock.h"
#include "common/weeks.h"
#include "service/db/right_bits.h"
#include "connection.h"

namespace {

// Who may make a change from one state to another.
enum class SheetRule { OwnerOrSystem, OwnerOrApprover, Approver, RootEditor };

// The named pairs are tested first and whatever is left falls to RootEditor. That covers jumps
// such as 0 to 3, and also setting a state again, such as 1 to 1, so rewriting only a sheet's note
// needs the root right too.
SheetRule RuleFor(int current, int next) {
  if ((current == SheetState::NotSubmitted && next == SheetState::Submitted) ||
      (current == SheetState::Submitted && next == SheetState::NotSubmitted))
    return SheetRule::OwnerOrSystem;
  if (current == SheetState::Declined && next == SheetState::Submitted) return SheetRule::OwnerOrApprover;
  if ((current == SheetState::Submitted && (next == SheetState::Declined || next == SheetState::Accepted)) ||
      (current == SheetState::Accepted && next == SheetState::Submitted))
    return SheetRule::Approver;
  return SheetRule::RootEditor;
}

}  // namespace

// The week runs from Sunday to Saturday but is named by its Monday, so 40510 (a Sunday) to 40516
// all give 40511. A key put through here again stays the same, so callers may pass a day or a key.
int QuillbookDbConnection::WeekKey(TDateTime date) {
  // DateOf refuses values that are no date, so the key always fits an int.
  return static_cast<int>(WeekMondayDate(date, WeekStart::Sunday));
}

// Returns the sheet's id, or -1 when the week has none. In that case state is left untouched, so
// callers set it to NotSubmitted first, as WeekSheetState and SetSheetState do.
std::int64_t QuillbookDbConnection::FindWeekSheet(std::int64_t userId, TDateTime date, std::uint8_t& state) {
  Statement query(*this, "SELECT id,state  FROM spendingsheets  WHERE user=? AND date=? ");
  query.BindInt64(1, userId).BindDouble(2, WeekKey(date));
  if (!query.Step()) return -1;
  state = static_cast<std::uint8_t>(query.ColumnInt(1));
  return query.ColumnInt64(0);
}

// Both bounds are inclusive and are compared with stored week keys: a range that starts on a
// Tuesday leaves out that week's sheet. Rows are added to data.sheets without clearing it, and the
// query sets no order.
void QuillbookDbConnection::ListSpendingSheets(SpendingSheetsData& data) {
  Statement query(*this, "SELECT id, date, state, note  FROM spendingsheets  WHERE user=? AND date>=? AND date<=?");
  query.BindInt64(1, data.user).BindDouble(2, data.from).BindDouble(3, data.to);
  while (query.Step()) {
    SpendingSheet sheet;
    sheet.id = query.ColumnInt64(0);
    sheet.date = query.ColumnDouble(1);
    sheet.state = static_cast<std::uint8_t>(query.ColumnInt(2));
    sheet.note = query.ColumnText(3);
    sheet.user = data.user;
    data.sheets.push_back(sheet);
  }
}

// A week without a sheet is no error: the record stays as passed, so a fresh one keeps id -1. The
// date is not filled, and user only when a row is found; both must be set before
// SaveSheetEmailMarkRows inserts the record.
int QuillbookDbConnection::TryLoadWeekSheet(std::int64_t userId, TDateTime date, SpendingSheet& sheet) {
  return RunTry([&] {
    Statement query(*this, "SELECT id,state,note,email  FROM spendingsheets  WHERE user=? AND date=? ");
    query.BindInt64(1, userId).BindDouble(2, WeekKey(date));
    if (!query.Step()) return;
    sheet.id = query.ColumnInt64(0);
    sheet.state = static_cast<std::uint8_t>(query.ColumnInt(1));
    sheet.note = query.ColumnText(2);
    sheet.email = query.ColumnInt(3);
    sheet.user = userId;
  });
}

// An id of -1 stores a whole new row, while a known id touches only the two reminder columns, so a
// state or note saved since loading survives. The new row's id is not written back to the record.
void QuillbookDbConnection::SaveSheetEmailMarkRows(SpendingSheet& sheet) {
  if (sheet.id == -1) {
    // Stored under the week's key, where every lookup of the week finds it.
    sheet.date = WeekKey(sheet.date);
    Statement insert(*this,
                     "INSERT INTO spendingsheets  (date,user,state,note,changed,email,emaildate)  "
                     "VALUES (?,?,?,?,?,?,?) ");
    insert.BindDouble(1, sheet.date)
        .BindInt64(2, sheet.user)
        .BindInt64(3, sheet.state)
        .BindText(4, sheet.note)
        .BindDouble(5, sheet.changed)
        .BindInt64(6, sheet.email)
        .BindDouble(7, sheet.emaildate);
    insert.Execute();
  } else {
    Statement update(*this, "UPDATE spendingsheets  SET email=? , emaildate=?  WHERE id=? ");
    update.BindInt64(1, sheet.email).BindDouble(2, sheet.emaildate).BindInt64(3, sheet.id);
    update.Execute();
  }
}

int QuillbookDbConnection::SaveSheetEmailMark(SpendingSheet& sheet) {
  return RunWrite([&] {
    SaveSheetEmailMarkRows(sheet);
    return ResultCode::Ok;
  });
}

// The rule depends on the stored state, so that is read first; the sheet row and the copies in the
// entries are written only once the change is allowed.
int QuillbookDbConnection::SetSheetState(std::int64_t userId, TDateTime date, int state, const std::string& note) {
  return RunWrite([&] {
    if (state < SheetState::NotSubmitted || state > SheetState::Accepted) throw EQuillbook(ResultCode::OtherError);
    // A sheet is stored under its week's key whatever day it was named by,
    // so the state that locks the entries and the sheet row never disagree.
    const int weekKey = WeekKey(date);
    LoadProjects(false);
    const TDateTime now = AppNow();
    std::uint8_t stored = SheetState::NotSubmitted;
    const std::int64_t id = FindWeekSheet(userId, weekKey, stored);
    const int current = stored;

    const bool own = currentUser != nullptr && currentUser->id == userId;
    auto ownerOrSystem = [&] { return own || HasSystemRight(SystemPart::System, Right::Change); };
    // Nobody approves their own sheet, not even a user who is their own manager.
    auto approver = [&] { return (!own && IsManagerOf(userId)) || HasRootProjectRight(Right::BookForOthers); };
    bool allowed = false;
    switch (RuleFor(current, state)) {
      case SheetRule::OwnerOrSystem: allowed = ownerOrSystem(); break;
      case SheetRule::OwnerOrApprover: allowed = ownerOrSystem() || approver(); break;
      case SheetRule::Approver: allowed = approver(); break;
      case SheetRule::RootEditor: allowed = HasRootProjectRight(Right::Change); break;
    }
    if (!allowed) throw EQuillbook(ResultCode::AccessDenied);

    if (id != -1) {
      Statement update(*this, "UPDATE spendingsheets  SET state=?,note=?,changed=?  WHERE date=? AND user=?");
      update.BindInt64(1, state).BindText(2, note).BindDouble(3, now).BindDouble(4, weekKey).BindInt64(5, userId);
      update.Execute();
    } else {
      Statement insert(*this, "INSERT INTO spendingsheets  (date,user,state,note,changed)  VALUES (?,?,?,?,?) ");
      insert.BindDouble(1, weekKey).BindInt64(2, userId).BindInt64(3, state).BindText(4, note).BindDouble(5, now);
      insert.Execute();
    }
    // Copies the state into the week's entries, where ListSpendings filters on it. The range is
    // half open, so a Saturday entry with a time of day still counts: key 40511 covers 40510 up
    // to, but not including, 40517.
    const std::int64_t sunday = EntryWeekSunday(date);
    ExecOrThrow("UPDATE spendings SET sheetstate=" + std::to_string(state) + " WHERE user=" + std::to_string(userId) +
                " AND date>=" + std::to_string(sunday) + " AND date<" + std::to_string(sunday + 7));
    return ResultCode::Ok;
  });
}
