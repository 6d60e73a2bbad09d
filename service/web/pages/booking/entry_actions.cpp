// The entry actions: time and expense entries added, changed and deleted
// ("add_spending", "edit_spending", "delete_spending"), from a form or in
// the background from the weekly page ("async"), and the time sheet state
// action ("edit_sheet"). The database layer checks every right and lock.
#include <string>

#include "common/numbers.h"
#include "service/db/connection.h"
#include "service/db/log_field.h"
#include "service/db/spending.h"
#include "service/web/pages/booking/booking_params.h"
#include "service/web/web_tables.h"

namespace {

// The custom values of the entry type, one per enabled field in the order
// of the connection's field list; each name is consumed before it is read.
void ReadCustomValues(WebRequest& request, Spending& spending) {
  for (const LogField& field : request.db.SelectedLogFields(spending.spendingtype)) {
    const std::string name = "custom" + std::to_string(field.id);
    request.Consume(name);
    LogFieldData value;
    if (field.datatype == FieldType::List) {
      value.id = request.Id(name);
    } else if (field.datatype == FieldType::Text) {
      value.text = request.Text(name);
    } else if (field.datatype == FieldType::Number) {
      value.value = request.Number(name);
    }
    spending.customs.push_back(std::move(value));
  }
}

int SaveSpending(WebRequest& request, bool edit) {
  // The fields as they are now: a field added or switched off since this
  // connection last loaded them must not shift the values into other columns.
  request.db.ClearCaches();
  request.db.LoadBaseData();
  Spending spending;
  if (edit) spending.id = request.Id("id");
  spending.date = PostedDay(request, "date");
  spending.amount = request.Number("amount");
  spending.projectId = request.Id("project");
  spending.spendingtype = request.Id("sptype");
  ReadCustomValues(request, spending);
  if (edit) return request.db.UpdateSpending(spending);
  // Booking for another user; "user" stays in the redirect, so the page
  // after it shows that user again.
  const std::string user = request.KeptText("user");
  spending.user = user.empty() ? request.CurrentUser().id : StrToInt64(user);
  return request.db.InsertSpending(spending);
}

int AddSpendingAction(WebRequest& request) { return SaveSpending(request, false); }

int EditSpendingAction(WebRequest& request) { return SaveSpending(request, true); }

int DeleteSpendingAction(WebRequest& request) { return request.db.DeleteSpendings(request.IdList("ids")); }

int EditSheetAction(WebRequest& request) {
  std::int64_t user = ShownUserParam(request);
  const int state = request.Int("newstate") & 0xFF;
  const TDateTime date = PostedDay(request, "date");
  const std::string note = request.Text("note");
  if (user == -1) user = request.CurrentUser().id;
  return request.db.SetSheetState(user, date, state, note);
}

}  // namespace

void AddEntryActionsArea(WebTables& tables) {
  const Needs bookingRight =
      Needs::DatabaseChecks("the Book right on the entry's project; for another user's entry, Book for others");
  tables.AddAction("add_spending", AddSpendingAction, bookingRight);
  tables.AddAction("edit_spending", EditSpendingAction, bookingRight);
  tables.AddAction("delete_spending", DeleteSpendingAction, bookingRight);
  tables.AddAction("edit_sheet", EditSheetAction,
                   Needs::AnyUser("each user submits and withdraws his own week; the sheet write checks the rest"));
}
