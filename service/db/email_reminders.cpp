// The reminder of the background e-mail check: a week's sheet is marked as
// reminded only together with its reminder e-mail in the queue.
#include <stdexcept>

#include "connection.h"

int QuillbookDbConnection::SaveSheetEmailMarkWithEmail(SpendingSheet& sheet, EmailObj e) {
  return RunWrite([&] {
    RequireSystemRight(1, 0x10);
    // A line break in a header value would let the text add headers of its own.
    for (const std::string* value : {&e.addressees, &e.subject})
      if (value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw std::invalid_argument("Line break or NUL in an e-mail header value");
    if (sheet.id == -1) {
      sheet.date = WeekKey(sheet.date);  // one sheet a week, as every sheet operation keys it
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
    Statement queue(*this, "INSERT INTO emailqueue(subject,content,addressees,date) VALUES(?1,?2,?3,?4)");
    queue.BindText(1, e.subject).BindText(2, e.content).BindText(3, e.addressees).BindDouble(4, e.date);
    queue.Execute();
    return ResultCode::Ok;
  });
}
