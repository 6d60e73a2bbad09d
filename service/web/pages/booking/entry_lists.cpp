// The entry list pages: time entries ("time_entry_list") and expenses
// ("cost_entry") in pages of rows, sorted and filtered by period, project and
// custom fields, and the same list as a CSV or Excel download. The pages only
// read; entries are changed by the entry actions.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "service/db/accessor.h"
#include "service/db/connection.h"
#include "service/db/exceptions.h"
#include "service/db/report_period.h"
#include "service/db/result_codes.h"
#include "service/db/right_bits.h"
#include "service/db/spending.h"
#include "service/web/data/accessor_data.h"
#include "service/web/data/entry_downloads.h"
#include "service/web/data/entry_list_data.h"
#include "service/web/data/project_field_data.h"
#include "service/web/data/spending_rows.h"
#include "service/web/excel_download.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

// Both lists share one template; what tells them apart on the page comes
// from here.
struct ListPageKind {
  std::int64_t spendingtype;
  const char* pageName;
  const char* downloadName;  // without extension
  const char* title;
  const char* amountLabel;
};

constexpr const char* kEntryListTemplate = "entry_list.htm";
constexpr ListPageKind kTimeList{SpendingType::Time, "time_entry_list", "time_entries", "Time entries", "Hours"};
constexpr ListPageKind kCostList{SpendingType::Cost, "cost_entry", "expenses", "Expenses", "Amount"};

// A 32-bit parameter: anything that is no number in that range takes the default.
int IntParam(WebRequest& request, const char* name, int defaultValue) {
  const std::int64_t value = request.KeptIntDef(name, defaultValue);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return defaultValue;
  return static_cast<int>(value);
}

// The filter, sort and paging state of the list, as the page's parameters give it.
void ReadListRequest(WebRequest& request, const ListPageKind& kind, SpendingData& list) {
  QuillbookDbConnection& db = request.db;
  list.start = IntParam(request, "startfrom", 0);
  list.pageSize = IntParam(request, "pagesize", kDefaultPageSize);
  list.sortKey = request.Raw("sortkey");
  list.sortDir = request.Raw("sortdir") == "asc" ? 1 : 0;  // exactly "asc"
  std::int64_t allUsers = request.KeptIntDef("au", -1);
  if (allUsers == -1) allUsers = db.GetUndeletableUserId() == request.CurrentUser().id ? 1 : 0;
  list.allUsers = allUsers != 0;
  list.projectFilter = request.KeptIntDef("prj", -1);
  list.kind = static_cast<std::int8_t>(IntParam(request, "range", 2));
  if (list.kind == 1) {
    list.active = true;
    list.from = request.Date("sd", 0);
    list.to = request.Date("ed", 0);
  }
  ReportPeriodBounds(list);

  for (const LogField& field : db.enabledLogFields) {
    if (field.spendingtype != kind.spendingtype) continue;
    LogFieldData filter;
    const std::string name = "f" + std::to_string(field.id);
    if (field.datatype == FieldType::Text) {
      filter.text = request.KeptText(name);
      if (!filter.text.empty()) filter.datatype = FieldType::Text;
    } else if (field.datatype == FieldType::List) {
      filter.id = request.KeptIntDef(name, -1);
      if (filter.id != -1) filter.datatype = FieldType::List;
    }
    list.customFilters.push_back(filter);
  }
}

// The three paging modes: a page from a start row, the last page (start -1)
// and every row (size -1). A start past the end shows the last page.
void QueryListPage(QuillbookDbConnection& db, const ListPageKind& kind, SpendingData& list) {
  const std::int64_t size = list.pageSize;
  if (size == -1) list.start = 0;  // one page holds every row, so it is also the last
  std::int64_t page = 0;
  if (list.start == -1) {
    db.ListSpendings(list, static_cast<int>(kind.spendingtype));
    page = list.start / size;
  } else {
    page = size == -1 ? 0 : std::max<std::int64_t>(0, list.start / size);
    list.start = static_cast<int>(size == -1 ? 0 : page * size);
    db.ListSpendings(list, static_cast<int>(kind.spendingtype));
  }
  std::int64_t pages = size == -1 ? 1 : (static_cast<std::int64_t>(list.total) + size - 1) / size;
  if (pages == 0) pages = 1;
  if (page >= pages) {
    page = pages - 1;
    list.start = static_cast<int>(page * size);
    list.ClearItems();
    db.ListSpendings(list, static_cast<int>(kind.spendingtype));
  }
}

// The download is written to a private file as it is produced and sent from
// disk: a long list never sits in memory a second time as one text.
class DownloadFile {
 public:
  explicit DownloadFile(const std::string& folder) : path_(folder + "download-XXXXXX") {
    fd_ = ::mkstemp(path_.data());  // mode 0600
    if (fd_ < 0) throw std::runtime_error("cannot create a download file in " + folder);
  }
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!sent_) ::unlink(path_.c_str());
  }
  // Rows are gathered into blocks: one system call per block, not per row.
  void Write(std::string_view piece) {
    block_.append(piece);
    if (block_.size() >= kBlockSize) Flush();
  }
  // The file as the request's answer; the reply removes it from the folder
  // at once.
  void Send(WebRequest& request, const std::string& type, const Disposition& disposition) {
    Flush();
    ::close(fd_);
    fd_ = -1;
    request.Send(Content::File(type, path_), disposition);
    sent_ = true;
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  void Flush() {
    std::string_view rest = block_;
    while (!rest.empty()) {
      const ssize_t written = ::write(fd_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw std::runtime_error("cannot write the download file " + path_);
      rest.remove_prefix(static_cast<size_t>(written));
    }
    block_.clear();
  }

  std::string path_;
  int fd_ = -1;
  bool sent_ = false;
  std::string block_;
};

// Every listed entry as a file. The CSV is written row by row as the query
// reads them, so its memory does not grow with the rows; the workbook needs
// every text before its first cell.
void SendListDownload(WebRequest& request, const ListPageKind& kind, SpendingData& list, const std::string& format) {
  const std::string folder = !request.Env().dataDir.empty()
                                 ? request.Env().dataDir
                                 : std::filesystem::temp_directory_path().string() + "/";
  DownloadFile file(folder);
  const auto sink = [&](std::string_view piece) { file.Write(piece); };
  if (format == "xls") {
    QueryListPage(request.db, kind, list);
    WriteSpendingsXls(request.db, request.Formats(), list, kind.spendingtype, sink);
  } else {
    SpendingsCsvWriter writer(request.db, request.Formats(), list, kind.spendingtype, sink);
    list.eachRow = [&writer](const Spending& entry) { writer.Row(entry); };
    request.db.ListSpendings(list, static_cast<int>(kind.spendingtype));
  }
  const std::string name = std::string(kind.downloadName) + (format == "xls" ? ".xls" : ".csv");
  file.Send(request, format == "xls" ? "application/vnd.ms-excel" : "text/csv", Disposition::Attachment(name));
}

void EntryListPage(WebRequest& request, const ListPageKind& kind) {
  QuillbookDbConnection& db = request.db;
  if (kind.spendingtype == SpendingType::Time) request.Log(LOG_TRACE, "TEST: " + request.Raw("abctest"));

  SpendingData list;
  ReadListRequest(request, kind, list);
  const std::string format = request.Raw("format");
  if (!format.empty()) {
    list.pageSize = -1;
    list.start = 0;
  }
  db.LoadCategories();
  db.LoadProjects(false);
  AccessorListData accessors;
  db.ListAccessors(accessors);
  if (format == "xls") {
    if (SendExcelDownload(request, ExcelAlternative::CsvDownload, [&] { SendListDownload(request, kind, list, format); }))
      return;
    // Refused: the list page as it was asked for, its CSV download at hand.
    list.ClearItems();
    list.start = IntParam(request, "startfrom", 0);
    list.pageSize = IntParam(request, "pagesize", kDefaultPageSize);
  }
  if (format == "csv") {
    SendListDownload(request, kind, list, format);
    return;
  }
  // Paging divides by the size: only -1 and positive sizes are pages.
  if (list.pageSize == 0 || list.pageSize < -1) {
    throw EQuillbook(ResultCode::OtherError, "The page size " + std::to_string(list.pageSize) +
                                                 " is none: -1 shows every row, and a page holds 1 row or more");
  }
  QueryListPage(db, kind, list);

  Spending lastUsed;
  lastUsed.spendingtype = kind.spendingtype;
  db.LoadLastUsedValues(lastUsed);

  WebPage page = request.OpenPage(kEntryListTemplate);
  page.Set("list_title", Html::Text(kind.title));
  page.Set("list_page", Html::Text(kind.pageName));
  page.Set("list_type", JsWriter().Bare(JsExpr::Int(kind.spendingtype)).Done());
  page.Set("entry_type", Html::Number(kind.spendingtype));
  page.Set("amount_label", Html::Text(kind.amountLabel));
  if (kind.spendingtype == SpendingType::Time) request.AddHiddenInput("startfrom", std::to_string(list.start));
  page.Set("defs", WriteSpendingDefaultsJs(lastUsed, ""));
  page.Set("trees", WriteTreeArraysJs(db, true, kind.spendingtype));
  page.Set("config", WriteFormatConfigJs(db, request.Formats()));
  if (kind.spendingtype == SpendingType::Time) page.Set("fields", WriteLogFieldsJs(db, "fields", true, SpendingType::Time));
  else page.Set("fields", WriteLogFieldsJs(db, "fields", true, SpendingType::Cost));
  page.Set("acclist", WriteAccessorsJs(accessors));
  // The filter's name is shown only to a viewer who may see the project.
  if (list.project && !db.HasProjectRight(*list.project, Right::Read)) list.project = nullptr;
  Js data = WriteSpendingFilterJs(list);
  data += WriteSpendingRowsJs(db, list, "datarows", "DataObj");
  data += WriteLockedRowsJs(list);
  page.Set("spending_data", data);
  page.Set("nav", WritePageBrowserHtml(list));
  page.Set("navdata", WritePagingJs(list));
  request.WritePage(page);
}

}  // namespace

void AddEntryListArea(WebTables& tables) {
  const Needs ownEntries = Needs::AnyUser("each user's own entries; all users' entries need the right to read them");
  tables.AddPage(kTimeList.pageName, [](WebRequest& request) { EntryListPage(request, kTimeList); }, ownEntries);
  tables.AddPage(kCostList.pageName, [](WebRequest& request) { EntryListPage(request, kCostList); }, ownEntries);
}
