#pragma once
// An Excel download that the file format cannot hold. An Excel 97-2003 sheet
// has 65,536 rows and 256 columns; a longer list is no failure of the
// service, so the answer is the page the download was asked from, with a
// message that says what to take instead: that page has it at hand.
#include <functional>

class WebRequest;

// What still holds everything when the workbook cannot.
enum class ExcelAlternative {
  CsvDownload,  // the same list as a CSV download
  Page,         // the page itself (it has no CSV download)
};

// Runs `send`, which builds the workbook and sends it: true. When the
// workbook would break the format's limits, nothing is sent and the request
// holds a message that names the alternative: false, and the caller answers
// with its page.
[[nodiscard]] bool SendExcelDownload(WebRequest& request, ExcelAlternative alternative,
                                     const std::function<void()>& send);
