/*
 * Saves a workbook piece by piece and asks the connection before each piece whether to stop.
 * Collecting the bytes in a string goes through the same check.
 */
#include "service/stats/workbook_save.h"

#include "platform/xls/xls_writer.h"
#include "service/db/connection.h"

void SaveWorkbook(const XlsWorkbook& book, const QuillbookDbConnection& db,
                  const std::function<void(std::string_view)>& write) {
  book.Save([&](std::string_view piece) {
    db.ThrowIfInterrupted();
    write(piece);
  });
}

std::string WorkbookBytes(const XlsWorkbook& book, const QuillbookDbConnection& db) {
  std::string bytes;
  SaveWorkbook(book, db, [&](std::string_view piece) { bytes.append(piece); });
  return bytes;
}
