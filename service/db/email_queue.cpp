// The e-mail queue table: every e-mail is stored here before it is sent.
#include <stdexcept>

#include "connection.h"
#include "service/db/right_bits.h"
#include "id_list.h"

namespace {

// A line break in a header value would let the text add headers of its own.
void CheckHeaderValue(const std::string& value) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would end before it.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw std::invalid_argument("Line break or NUL in an e-mail header value");
}

}  // namespace

// Checks no right and opens no write of its own: callers do both inside RunWrite, so
// SaveSheetEmailMarkWithEmail can pair this insert with the sheet's mark. Both header values are
// checked before the insert, so a refused e-mail adds no row. The content may hold line breaks and
// is not checked, and e.id is ignored.
void QuillbookDbConnection::InsertQueuedEmailRows(const EmailObj& e) {
  CheckHeaderValue(e.addressees);
  CheckHeaderValue(e.subject);
  Statement insert(*this, "INSERT INTO emailqueue(subject,content,addressees,date) VALUES(?1,?2,?3,?4)");
  insert.BindText(1, e.subject).BindText(2, e.content).BindText(3, e.addressees).BindDouble(4, e.date);
  insert.Execute();
}

int QuillbookDbConnection::InsertQueuedEmail(EmailObj e) {
  return RunWrite([&] {
    RequireSystemRight(SystemPart::System, Right::Change);
    InsertQueuedEmailRows(e);
    return ResultCode::Ok;
  });
}

// Appends to the list without emptying it first, and the query sets no order, so callers must not
// rely on one.
void QuillbookDbConnection::ListEmailQueue(EmailList& list) {
  RequireSystemRight(SystemPart::System, Right::Read);
  Statement statement(*this, "SELECT id,subject,content,addressees,date FROM emailqueue ");
  while (statement.Step()) {
    EmailObj e;
    e.id = statement.ColumnInt64(0);
    e.subject = statement.ColumnText(1);
    e.content = statement.ColumnText(2);
    e.addressees = statement.ColumnText(3);
    e.date = statement.ColumnDouble(4);
    list.items.push_back(std::move(e));
  }
}

// Rows appended before a failure stay in the list, so its contents count only when the result is
// Ok.
int QuillbookDbConnection::TryListEmailQueue(EmailList& list) {
  return RunTry([&] { ListEmailQueue(list); });
}

// Ids that match no row are passed over, and the result is still Ok.
int QuillbookDbConnection::DeleteQueuedEmails(std::set<std::int64_t> ids) {
  return RunWrite([&] {
    RequireSystemRight(SystemPart::System, Right::Manage);
    // The set keeps the ids in ascending order.
    Statement remove(*this, "DELETE FROM emailqueue WHERE id IN (" + JoinIds({ids.begin(), ids.end()}) + ")");
    remove.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::ClearEmailQueue() {
  return RunWrite([&] {
    RequireSystemRight(SystemPart::System, Right::Manage);
    ExecOrThrow("DELETE FROM emailqueue");
    return ResultCode::Ok;
  });
}
