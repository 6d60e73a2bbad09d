// The reminder of the background e-mail check: a week's sheet is marked as
// reminded only together with its reminder e-mail in the queue.
#include "connection.h"
#include "service/db/right_bits.h"

int QuillbookDbConnection::SaveSheetEmailMarkWithEmail(SpendingSheet& sheet, EmailObj e) {
  return RunWrite([&] {
    RequireSystemRight(SystemPart::System, Right::Change);
    SaveSheetEmailMarkRows(sheet);
    InsertQueuedEmailRows(e);
    return ResultCode::Ok;
  });
}
