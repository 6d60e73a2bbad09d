#include "service/web/excel_download.h"

#include "platform/xls/xls_writer.h"
#include "service/web/web_request.h"

bool SendExcelDownload(WebRequest& request, ExcelAlternative alternative, const std::function<void()>& send) {
  try {
    send();
    return true;
  } catch (const XlsRangeError& e) {
    // The user asked for more than the format holds: worth a line, not an
    // error report with a call stack.
    request.Log(LOG_INFO, std::string("Excel download refused: ") + e.what());
  }
  if (alternative == ExcelAlternative::CsvDownload)
    request.Message(WEBMSG_ERR,
                    Html::Literal("The list is too long for an Excel file. The CSV download holds all of it."));
  else
    request.Message(WEBMSG_ERR, Html::Literal("The report is too long for an Excel file. The page shows all of it."));
  return false;
}
