// The weekly views: per-user sums and sheet states of a run of weeks, and one
// user's entries of one week.
#include <cmath>
#include <map>

#include "connection.h"
#include "service/db/right_bits.h"
#include "id_list.h"

namespace {

// Rights asked for on the root project when the current user manages the listed user; for anyone
// else ListUserSpendings also asks for ReadEntries.
constexpr std::int32_t kSeeEntries = Right::Read;
constexpr std::int32_t kSeeAllEntries = (Right::Read | Right::ReadEntries);

// Row of each listed user; a repeated id keeps its last position.
std::map<std::int64_t, std::size_t> UserRows(const WeeklySpendingTotals& totals) {
  std::map<std::int64_t, std::size_t> rows;
  // With users {7, 9, 7}, id 7 maps to row 2: its values land there and row 0 keeps its zeros.
  for (std::size_t i = 0; i < totals.users.size(); ++i) rows[totals.users[i]] = i;
  return rows;
}

// The week of a day in a table row of `cells` weeks, or false when the day
// lies outside them (a range wider than the weeks, or tables not allocated).
template <typename Cell>
bool WeekCell(const std::vector<std::vector<Cell>>& table, std::size_t row, std::int64_t firstDay, std::int64_t day,
              std::size_t& week) {
  // An earlier day must be refused before the division, which truncates toward zero: -3 / 7 is 0
  // and would count in week 0.
  if (row >= table.size() || day < firstDay) return false;
  const std::int64_t index = (day - firstDay) / 7;
  // In a row of two weeks, day 13 after firstDay gives index 1 and fits; day 14 gives 2 and is
  // refused.
  if (index >= static_cast<std::int64_t>(table[row].size())) return false;
  week = static_cast<std::size_t>(index);
  return true;
}

}  // namespace

// Needs from, to, users and weeks set beforehand. It rebuilds all four tables, so states and notes
// loaded earlier are lost: call LoadUsersSheetStates after it.
void QuillbookDbConnection::LoadWeeklyTotals(WeeklySpendingTotals& totals) {
  totals.FreeTables();
  totals.AllocateTables();
  const std::int64_t firstDay = EntryDay(totals.from);
  Statement query(*this, "SELECT project,date,amount,user,spendingtype FROM spendings WHERE date>=" +
                             std::to_string(firstDay) + " AND date<" + std::to_string(EntryDay(totals.to + 1)) +
                             " AND user IN (" + JoinIds(totals.users) + ")");
  const auto rows = UserRows(totals);
  while (query.Step()) {
    auto found = rows.find(query.ColumnInt64(3));
    if (found == rows.end()) continue;
    const double date = query.ColumnDouble(1);
    std::size_t week = 0;
    // A stored date that is no day number lies in no week.
    if (!IsDayNumber(date) || !WeekCell(totals.time, found->second, firstDay, EntryDay(date), week)) continue;
    const double amount = query.ColumnDouble(2);
    const std::int64_t spendingtype = query.ColumnInt64(4);
    // WeekCell measured only the time table; AllocateTables gives expenses the same shape, so the
    // same indexes hold there. Entries of other types are not summed.
    if (spendingtype == 1) totals.time[found->second][week] += amount;
    if (spendingtype == 2) totals.expenses[found->second][week] += amount;
  }
}

// Allocates nothing itself: without tables from an earlier AllocateTables, WeekCell refuses each
// row and nothing is stored.
void QuillbookDbConnection::LoadUsersSheetStates(WeeklySpendingTotals& totals) {
  const std::int64_t firstDay = EntryDay(totals.from);
  Statement query(*this, "SELECT date, state, user, note  FROM spendingsheets  WHERE date>=? AND date<=? AND user IN (" +
                             JoinIds(totals.users) + ")");
  query.BindDouble(1, totals.from).BindDouble(2, totals.to);
  const auto rows = UserRows(totals);
  while (query.Step()) {
    auto found = rows.find(query.ColumnInt64(2));
    if (found == rows.end()) continue;
    const double date = query.ColumnDouble(0);
    std::size_t week = 0;
    if (!IsDayNumber(date) || !WeekCell(totals.states, found->second, firstDay, EntryDay(date), week)) continue;
    // Assigned, not added: if two sheets of a user fall in one week, the row read later wins.
    totals.states[found->second][week] = static_cast<std::uint8_t>(query.ColumnInt(1));
    // Checked separately, since WeekCell looked only at the size of states.
    if (found->second < totals.notes.size() && week < totals.notes[found->second].size())
      totals.notes[found->second][week] = query.ColumnText(3);
  }
}

// A userId of -1 lists the current user's own entries without a rights check; any other id must
// pass the check before a row is read.
void QuillbookDbConnection::ListUserSpendings(SpendingData& data, TDateTime day, std::int64_t spendingtype) {
  data.spendingtype = spendingtype;
  std::int64_t shown = currentUser ? currentUser->id : -1;
  if (data.userId != -1) {
    User user;
    user.id = data.userId;
    // LoadUser has to run first, as it fills user.manager. If it fails, the user counts as not
    // managed and the stricter mask applies.
    const bool managed = LoadUser(user) && currentUser != nullptr && user.manager == currentUser->id;
    if (rootProject == nullptr) throw EQuillbook(ResultCode::NoSuchItem);  // project cache not loaded
    if (!HasRights(GetProjectRightsById(rootProject->id), managed ? kSeeEntries : kSeeAllEntries))
      throw EQuillbook(ResultCode::AccessDenied);
    shown = data.userId;
  }
  data.total = 0;
  // Describes the order that the query's ORDER BY produces.
  data.sortKey = "date";
  data.sortDir = 1;

  const std::int64_t sunday = EntryWeekSunday(day);
  std::string sql = EntryColumnsSql(SelectedLogFields(spendingtype));
  // The upper bound is exclusive: sunday + 6 is the last day listed.
  sql += std::string(" FROM spendings WHERE spendingtype=") + std::to_string(spendingtype) +
         " AND date>=" + std::to_string(sunday) + " AND date<" + std::to_string(sunday + 7) +
         " AND user=" + std::to_string(shown) + " ORDER BY date ASC ";
  Statement query(*this, sql);
  while (query.Step()) ReadSpendingRow(query, data, spendingtype);
}
