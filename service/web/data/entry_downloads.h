#pragma once
// The downloads of the entry list pages: every listed entry as CSV or as an
// Excel workbook, with the columns Date, Project, one per custom field of
// the type, User (only for a list of all users) and the amount. Both write
// their file piece by piece to `out` as it is produced.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "service/db/configured_formats.h"

class QuillbookDbConnection;
struct Spending;
struct SpendingData;

using DownloadSink = std::function<void(std::string_view)>;

// UTF-8 text, CR LF after every line, texts quoted with doubled quotes, the
// configured date format and decimal separator. The head line is written at
// once, each row as it comes (an entry whose project is gone is logged and
// left out).
class SpendingsCsvWriter {
 public:
  SpendingsCsvWriter(QuillbookDbConnection& db, const DisplayFormats& formats, const SpendingData& list,
                     std::int64_t spendingtype, DownloadSink out);
  ~SpendingsCsvWriter();
  void Row(const Spending& entry);

 private:
  struct Plan;
  QuillbookDbConnection& db_;
  DisplayFormats formats_;
  DownloadSink out_;
  std::unique_ptr<Plan> plan_;
};

// The whole list through SpendingsCsvWriter.
void WriteSpendingsCsv(QuillbookDbConnection& db, const DisplayFormats& formats, const SpendingData& list,
                       std::int64_t spendingtype, const DownloadSink& out);

// One sheet: header in row 2 from column B, one entry a row from row 3,
// dates as dates in the configured pattern, amounts and number fields as
// numbers. More than 65,534 entries raise XlsRangeError.
void WriteSpendingsXls(QuillbookDbConnection& db, const DisplayFormats& formats, const SpendingData& list,
                       std::int64_t spendingtype, const DownloadSink& out);
