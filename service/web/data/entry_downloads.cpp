/*
 * Writes a list of entries as CSV or as a workbook, both from one column plan, so that heads and
 * their order agree. The plan is made once for each download, and the custom values of an entry
 * are matched to the heads by position alone. CSV lines go to the sink as they are made, while the
 * workbook is filled completely before it is saved in pieces. Both formats check for an
 * interruption at each entry.
 */
#include "service/web/data/entry_downloads.h"

#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/xls/xls_writer.h"
#include "service/db/accessor.h"
#include "service/db/category.h"
#include "service/db/connection.h"
#include "service/db/spending.h"
#include "service/db/tree_walks.h"
#include "service/stats/workbook_save.h"
#include "service/web/data/spending_rows.h"

namespace {

// Column heads and the user names that both formats share.
struct DownloadColumns {
  std::vector<LogField> fields;               // enabled fields of the type, in the entries' value order
  bool userColumn = false;
  std::map<std::int64_t, std::string> users;  // user id -> name
  std::string amountHeader;
};

DownloadColumns PlanColumns(QuillbookDbConnection& db, const DisplayFormats& formats, const SpendingData& list,
                            std::int64_t spendingtype) {
  DownloadColumns columns;
  // The entries carry one value per enabled field of the type in this very
  // order, so the heads are taken from the same list.
  columns.fields = db.SelectedLogFields(spendingtype);
  columns.userColumn = list.allUsers;
  if (columns.userColumn) {
    AccessorListData accessors;
    db.ListAccessors(accessors);  // empty without the right to read the user list
    for (const Accessor& accessor : accessors.items)
      if (accessor.type == 1) columns.users[accessor.userId] = accessor.name;
  }
  columns.amountHeader =
      spendingtype == SpendingType::Time ? "Duration [h]" : "Amount [" + formats.currencySymbol + "]";
  return columns;
}

// An id without a known name gives an empty text, so the User column stays in place even when the
// user list could not be read.
std::string UserName(const DownloadColumns& columns, std::int64_t userId) {
  const auto found = columns.users.find(userId);
  return found == columns.users.end() ? std::string() : found->second;
}

std::string CategoryText(const LogFieldData& value) {
  return value.category ? CategoryPath(*value.category) : std::string("- unknown -");
}

// The connection writes to the service's log.
void LogInvalidProject(QuillbookDbConnection& db, const Spending& entry) {
  db.Log(LOG_ERROR, "Spending " + std::to_string(entry.id) + " has invalid project.");
}

// Wraps a text as one CSV field: 5" pipe becomes "5"" pipe".
std::string Quoted(std::string_view text) { return "\"" + CsvEscapeQuotes(text) + "\""; }

// The fixed heads stand bare; a currency symbol that would break the line
// (a comma, a quote, a line break) is quoted.
std::string CsvHead(const std::string& text) {
  return text.find_first_of(",\"\r\n") == std::string::npos ? text : Quoted(text);
}

}  // namespace

struct SpendingsCsvWriter::Plan {
  DownloadColumns columns;
  char separator;
  // A month's list names the same few projects, categories and days again
  // and again: each text is made once.
  std::unordered_map<const void*, std::string> quotedPaths;
  double lastDate = -1;
  std::string lastDateText;

  const std::string& QuotedPath(const Project& project) {
    // The key is the object's address, so projects and categories can share the map. The objects
    // must stay alive and unchanged as long as the writer does, or an old text would be returned
    // for a new object.
    auto [found, added] = quotedPaths.try_emplace(&project);
    if (added) found->second = Quoted(ProjectPath(project));
    return found->second;
  }
  const std::string& QuotedCategory(const LogFieldData& value) {
    // A missing category is cached too, under the null key. No project can take that key, since
    // Row turns away entries without one.
    auto [found, added] = quotedPaths.try_emplace(value.category);
    if (added) found->second = Quoted(CategoryText(value));
    return found->second;
  }
};

// The plan must exist before the body runs, because the head line is built from it and sent from
// here.
SpendingsCsvWriter::SpendingsCsvWriter(QuillbookDbConnection& db, const DisplayFormats& formats,
                                       const SpendingData& list, std::int64_t spendingtype, DownloadSink out)
    : db_(db),
      formats_(formats),
      out_(std::move(out)),
      plan_(new Plan{PlanColumns(db, formats, list, spendingtype), formats.decimalSeparator}) {
  std::string line = "Date,Project";
  for (const LogField& field : plan_->columns.fields) line += "," + Quoted(field.name);
  if (plan_->columns.userColumn) line += ",User";
  line += "," + CsvHead(plan_->columns.amountHeader) + "\r\n";
  out_(line);
}

// Defined here because Plan is complete only in this file, and unique_ptr needs the full type to
// delete it.
SpendingsCsvWriter::~SpendingsCsvWriter() = default;

void SpendingsCsvWriter::Row(const Spending& entry) {
  db_.ThrowIfInterrupted();
  if (!entry.project) {
    LogInvalidProject(db_, entry);
    return;
  }
  const char separator = plan_->separator;
  // Only neighbouring entries of the same date share the text. A list in another order still comes
  // out right, it just formats more often.
  if (entry.date != plan_->lastDate) {
    plan_->lastDate = entry.date;
    plan_->lastDateText = formats_.Date(entry.date);
  }
  std::string line = plan_->lastDateText;
  line += ",";
  line += plan_->QuotedPath(*entry.project);
  for (const LogFieldData& value : entry.customs) {
    switch (value.datatype) {
      case FieldType::List:
        line += ",";
        line += plan_->QuotedCategory(value);
        break;
      // Quoted because the separator may itself be a comma: 1.5 is then written as "1,50" and
      // remains one field.
      case FieldType::Number: line += "," + Quoted(FloatToFixed(value.value, 2, separator)); break;
      case FieldType::Text: line += "," + Quoted(value.text); break;
      // An empty field is still written, so that the following values stay under their heads.
      default: line += ",\"\""; break;
    }
  }
  if (plan_->columns.userColumn) line += "," + Quoted(UserName(plan_->columns, entry.user));
  line += "," + Quoted(FloatToFixed(entry.amount, 2, separator)) + "\r\n";
  out_(line);
}

void WriteSpendingsCsv(QuillbookDbConnection& db, const DisplayFormats& formats, const SpendingData& list,
                       std::int64_t spendingtype, const DownloadSink& out) {
  SpendingsCsvWriter writer(db, formats, list, spendingtype, out);
  for (const auto& entry : list.items) writer.Row(*entry);
}

// Row 1 stays empty and row 2 holds the heads, so 65,534 entries fill rows 3 to 65,536 exactly.
void WriteSpendingsXls(QuillbookDbConnection& db, const DisplayFormats& formats, const SpendingData& list,
                       std::int64_t spendingtype, const DownloadSink& out) {
  // Refused before any cell is made: the sheet cannot hold the list.
  if (list.items.size() > static_cast<size_t>(XlsSheet::kMaxRows - 2))
    throw XlsRangeError(std::to_string(list.items.size()) + " entries do not fit on one Excel 97-2003 sheet");
  const DownloadColumns columns = PlanColumns(db, formats, list, spendingtype);
  const std::string& datePattern = formats.dateFormat;
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  int column = 2;
  // Each call takes the next column, so the order of the calls is the layout, and the entry loop
  // below must follow it. With two custom fields and users, that is B date, C project, D and E
  // fields, F user, G amount.
  auto head = [&](const std::string& text, double width) {
    sheet.SetColumnWidth(column, width);
    sheet.SetText(2, column, text);
    ++column;
  };
  head("Date", 15);
  head("Project", 20);
  for (const LogField& field : columns.fields) head(field.name, 20);
  if (columns.userColumn) head("User", 15);
  head(columns.amountHeader, 15);

  int row = 3;
  for (const auto& entry : list.items) {
    db.ThrowIfInterrupted();
    // The row is taken before the project check, so an entry without a project leaves an empty row
    // here, whereas the CSV has no line for it.
    const int thisRow = row++;
    if (!entry->project) {
      LogInvalidProject(db, *entry);
      continue;
    }
    int year, month, day;
    DecodeDate(entry->date, year, month, day);
    sheet.SetDate(thisRow, 2, year, month, day, datePattern);
    sheet.SetText(thisRow, 3, ProjectPath(*entry->project));
    int col = 4;
    for (const LogFieldData& value : entry->customs) {
      switch (value.datatype) {
        case FieldType::List: sheet.SetText(thisRow, col, CategoryText(value)); break;
        case FieldType::Number: sheet.SetNumber(thisRow, col, value.value); break;
        case FieldType::Text: sheet.SetText(thisRow, col, value.text); break;
        default: break;
      }
      // Advances for unhandled types too: their cell stays empty and later values keep their
      // column.
      ++col;
    }
    if (columns.userColumn) sheet.SetText(thisRow, col++, UserName(columns, entry->user));
    // col now stands just after the custom values, or after the user if there is one, which is the
    // column of the amount head.
    sheet.SetNumber(thisRow, col, entry->amount);
  }
  // The finished book is saved through the same interruption check, so a stop can still end the
  // download between two pieces.
  SaveWorkbook(book, db, out);
}
