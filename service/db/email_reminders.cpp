// The reminder of the background e-mail check: a week's sheet is marked as
// reminded only together with its reminder e-mail in the queue.
#include "connection.h"

int QuillbookDbConnection::SaveSheetEmailMarkWithEmail(SpendingSheet& sheet, EmailObj e) {
  return RunWrite([&] {
    RequireSystemRight(1, 0x10);
    SaveSheetEmailMarkRows(sheet);
    InsertQueuedEmailRows(e);
    return ResultCode::Ok;
  });
}
