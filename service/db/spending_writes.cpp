// Booking, changing and deleting entries: the rights, lock and protection
// checks, and the running project totals that every entry write keeps.
#include <algorithm>
#include <cmath>
#include <set>

#include "service/db/tree_walks.h"
#include "connection.h"
#include "id_list.h"

namespace {

bool IsEntryType(std::int64_t spendingtype) {
  return spendingtype == SpendingType::Time || spendingtype == SpendingType::Cost;
}

// A record the writes cannot store faithfully: an unknown spending type, an
// amount that is no number, or custom values that do not match the fields.
void RequireWritableRecord(const Spending& spending, std::size_t fieldCount) {
  // The custom values are matched to the fields by position alone, so the counts must be equal. An
  // infinite amount must not reach the running totals either: subtracting it again later would
  // leave NaN, not the old sum.
  if (!IsEntryType(spending.spendingtype) || !std::isfinite(spending.amount) || !std::isfinite(spending.date) ||
      spending.customs.size() != fieldCount)
    throw EQuillbook(ResultCode::OtherError);
}

}  // namespace

// values[i] belongs to fields[i], and the caller's SQL must name the custom columns in that same
// order. Exactly fields.size() parameters are bound, whatever values holds, so the caller's next
// parameter is firstIndex + fields.size().
void QuillbookDbConnection::BindCustomValues(Statement& statement, int firstIndex,
                                             const std::vector<LogFieldData>& values,
                                             const std::vector<LogField>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int index = firstIndex + static_cast<int>(i);
    if (i >= values.size()) {
      statement.BindNull(index);
      continue;
    }
    const LogFieldData& value = values[i];
    switch (fields[i].datatype) {
      case FieldType::Text:
        statement.BindText(index, value.text);
        break;
      case FieldType::Number:
        statement.BindDouble(index, value.value);
        break;
      case FieldType::List:
        // A list value is stored as the id of its category; ReadSpendingRow turns it back into the
        // category through categoryById.
        statement.BindInt64(index, value.id);
        break;
      default:
        statement.BindNull(index);
        break;
    }
  }
}

// The returned id is not needed: without a sheet, state keeps its 0, so such a week counts as not
// submitted.
std::uint8_t QuillbookDbConnection::WeekSheetState(std::int64_t user, TDateTime date) {
  std::uint8_t state = 0;
  FindWeekSheet(user, date, state);
  return state;
}

// Tests the entry as it is stored, not as a caller's record describes it: its own user, project
// and date decide. A missing entry throws NoSuchItem from LoadSpendingHead, while the other
// refusals mostly come back as codes. A new project or date is not seen here; UpdateSpending
// checks those itself.
int QuillbookDbConnection::CheckSpendingEditable(std::int64_t id) {
  Spending stored;
  stored.id = id;
  LoadSpendingHead(stored);
  if (!HasSpendingRight(stored)) return ResultCode::AccessDenied;
  // An internal connection skips the rights test, which is what reports a
  // project missing from the cache; it gets the same answer here.
  const Project* project = FindProject(stored.projectId);
  if (project == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  if (!project->enabled) return ResultCode::ProjectDisabled;
  if (WeekSheetState(stored.user, stored.date) == SheetState::Accepted) return ResultCode::WeekLocked;
  return ResultCode::Ok;
}

// All checks come before the first write, so a refused entry changes neither the remembered values
// nor the totals.
int QuillbookDbConnection::InsertSpending(Spending& spending) {
  return RunWrite([&]() -> int {
    LoadProjectsForWrites();
    LoadCategories();
    const std::vector<LogField> fields = SelectedLogFields(spending.spendingtype);
    RequireWritableRecord(spending, fields.size());

    Project* project = FindProject(spending.projectId);
    if (project == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
    if (!HasSpendingRight(spending)) return ResultCode::AccessDenied;
    // The rights test only compares the user id with the current user, so someone who may book for
    // others would pass it with an id that has no users row.
    if (QueryInt64("SELECT COUNT(id) FROM users WHERE id=" + std::to_string(spending.user)) == 0)
      throw EQuillbook(ResultCode::NoSuchItem);
    if (spending.user == GetUndeletableUserId()) return ResultCode::ProtectedUserEntry;
    const std::uint8_t state = WeekSheetState(spending.user, spending.date);
    if (state == SheetState::Accepted) return ResultCode::WeekLocked;

    SaveLastUsedValuesRows(spending, fields);

    // Six fixed columns come first, then the custom ones, then sheetstate. With custom fields 3
    // and 8, custom3 and custom8 are parameters 7 and 8, and the state is parameter 9.
    std::string sql = "INSERT INTO spendings(amount,project,date,spendingtype,user,planning";
    for (const LogField& field : fields) sql += ",custom" + std::to_string(field.id);
    sql += ",sheetstate) VALUES(?,?,?,?,?,?";
    for (std::size_t i = 0; i < fields.size(); ++i) sql += ",?";
    sql += ",?) ";
    Statement insert(*this, sql);
    insert.BindDouble(1, spending.amount)
        .BindInt64(2, spending.projectId)
        .BindDouble(3, spending.date)
        .BindInt64(4, spending.spendingtype)
        .BindInt64(5, spending.user)
        .BindInt64(6, spending.planning ? 1 : 0);
    BindCustomValues(insert, 7, spending.customs, fields);
    // A new entry takes over the state its week already has, as SetSheetState copies a state only
    // into entries that exist at that moment.
    insert.BindInt64(7 + static_cast<int>(fields.size()), state);
    insert.Execute();

    AddToProjectTotals(project, spending.amount, spending.spendingtype);
    return ResultCode::Ok;
  });
}

// Amount, project, date and custom values can change; the user and type stay as stored, and
// spending.user is not read. The old amount is taken off the stored project and the new one added
// to the target project, so the totals follow a move as well as a changed amount.
int QuillbookDbConnection::UpdateSpending(Spending& spending) {
  return RunWrite([&]() -> int {
    LoadProjectsForWrites();
    LoadCategories();
    const int code = CheckSpendingEditable(spending.id);
    if (code != ResultCode::Ok) return code;

    std::int64_t storedUser = 0;
    std::int64_t storedProject = 0;
    double storedAmount = 0;
    std::int64_t storedType = 0;
    {
      // The old amount and project must be read before the UPDATE overwrites them, since they are
      // what the totals have to lose.
      Statement stored(*this, "SELECT user,project,amount,spendingtype FROM spendings WHERE id=?");
      stored.BindInt64(1, spending.id);
      if (!stored.Step()) throw EQuillbook(ResultCode::NoSuchItem);
      storedUser = stored.ColumnInt64(0);
      storedProject = stored.ColumnInt64(1);
      storedAmount = stored.ColumnDouble(2);
      storedType = stored.ColumnInt64(3);
    }
    // The stored type never changes, so it alone decides the custom columns
    // and which totals move; a record of the other type does not fit them.
    if (spending.spendingtype != storedType) throw EQuillbook(ResultCode::OtherError);
    const std::vector<LogField> fields = SelectedLogFields(storedType);
    RequireWritableRecord(spending, fields.size());

    // This is not null when the project is unchanged, because CheckSpendingEditable has already
    // refused an entry whose project is not in the cache.
    Project* newProject = FindProject(spending.projectId);
    if (spending.projectId != storedProject) {
      // Moving an entry books it on the new project: the same right and the
      // same enabled flag as there, or editing would get round both.
      if (newProject == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
      // Only the user and project are filled in, as HasSpendingRight reads nothing else.
      Spending moved;
      moved.user = storedUser;
      moved.projectId = spending.projectId;
      if (!HasSpendingRight(moved)) return ResultCode::AccessDenied;
      if (!newProject->enabled) return ResultCode::ProjectDisabled;
    }
    // CheckSpendingEditable tested the week the entry leaves; this tests the week it goes to, so
    // an entry can neither leave nor enter an accepted week.
    const std::uint8_t state = WeekSheetState(storedUser, spending.date);
    if (state == SheetState::Accepted) return ResultCode::WeekLocked;

    // With the project unchanged, an amount going from 8 to 6 moves its total by -8 here and by +6
    // after the update, -2 in all.
    AddToProjectTotals(FindProject(storedProject), -storedAmount, storedType);

    std::string sql = "UPDATE spendings SET  amount=? , project=? , date=?, sheetstate=? ";
    for (const LogField& field : fields) sql += " , custom" + std::to_string(field.id) + "=?";
    sql += " WHERE id=?";
    Statement update(*this, sql);
    update.BindDouble(1, spending.amount)
        .BindInt64(2, spending.projectId)
        .BindDouble(3, spending.date)
        .BindInt64(4, state);
    BindCustomValues(update, 5, spending.customs, fields);
    update.BindInt64(5 + static_cast<int>(fields.size()), spending.id);
    update.Execute();

    AddToProjectTotals(newProject, spending.amount, storedType);
    return ResultCode::Ok;
  });
}

// Works in three passes over the ids: check, subtract, delete. The amounts have to be read while
// the rows still exist.
int QuillbookDbConnection::DeleteSpendings(const std::vector<std::int64_t>& ids) {
  return RunWrite([&]() -> int {
    LoadProjectsForWrites();
    // A repeated id names one row: it is checked, subtracted and deleted once.
    std::vector<std::int64_t> unique;
    std::set<std::int64_t> seen;
    for (std::int64_t id : ids)
      if (seen.insert(id).second) unique.push_back(id);

    // Every id is checked before anything is changed, so one locked or forbidden entry refuses the
    // whole list with no total touched.
    for (std::int64_t id : unique) {
      const int code = CheckSpendingEditable(id);
      if (code != ResultCode::Ok) return code;
    }
    if (unique.empty()) return ResultCode::Ok;

    {
      Statement stored(*this, "SELECT amount,spendingtype,project FROM spendings WHERE id=?");
      for (std::int64_t id : unique) {
        stored.Reset();
        stored.BindInt64(1, id);
        if (!stored.Step()) continue;
        // The entry's project is in the cache, as the check pass has already looked it up. The
        // negated amount undoes what InsertSpending or UpdateSpending added.
        AddToProjectTotals(FindProject(stored.ColumnInt64(2)), -stored.ColumnDouble(0), stored.ColumnInt64(1));
      }
    }
    Statement remove(*this, "DELETE FROM spendings WHERE id IN (" + JoinIds(unique) + ")");
    remove.Execute();
    return ResultCode::Ok;
  });
}
