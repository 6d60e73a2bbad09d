// The statistics table in a workbook: the same row walk as the text and HTML
// tables, written cell by cell.
#include "service/stats/stat_table_xls.h"

#include <cmath>

#include "platform/xls/xls_writer.h"
#include "service/stats/stat_table.h"
#include "service/stats/workbook_save.h"

namespace {

// Rows and columns count from 1, so this is the sheet's second row. Row() uses it as the base for
// the lines below it.
constexpr int kHeaderRow = 2;
constexpr int kLabelColumn = 2;
constexpr int kFirstValueColumn = 3;
constexpr int kMaxIndent = 15;

// Whole numbers, halves away from zero: the same figures as the page's table.
double Rounded(double value) { return std::round(value); }

class XlsSink : public StatTableSink {
 public:
  XlsSink(XlsSheet& sheet, const StatTableShape& shape) : sheet_(sheet), shape_(shape) {}

  // ColumnCount() includes the label column, so the style loop ends exactly at the total column.
  // With three split values the count is 5 and the loop runs over columns 2 to 6, where 6 is also
  // what TotalColumn() gives.
  void Header(const std::vector<std::string>& splitLabels, const std::string& title) override {
    sheet_.SetText(kHeaderRow, kLabelColumn, "");
    for (std::size_t j = 0; j < splitLabels.size(); ++j)
      sheet_.SetText(kHeaderRow, kLabelColumn + 1 + static_cast<int>(j), splitLabels[j]);
    sheet_.SetText(kHeaderRow, TotalColumn(), title);
    XlsCellStyle header;
    header.bold = true;
    header.fontColour = 0xFFFFFF;
    header.fillColour = 0x0000B4;
    for (int column = kLabelColumn; column <= 1 + static_cast<int>(shape_.ColumnCount()); ++column)
      sheet_.SetStyle(kHeaderRow, column, header);
  }
  // A label opens a new row and makes it current. When several labels come before one Values call,
  // the outer ones stay without figures, because the values land on the row of the last label.
  void Label(std::size_t level, bool groupLine, const std::string& label) override {
    ++rowCounter_;
    XlsCellStyle style;
    // Level 15 is still indented by 15; a deeper level keeps the style's default indent instead of
    // being held at the maximum.
    if (level <= kMaxIndent) style.indent = static_cast<int>(level);
    if (groupLine) {
      style.fontPoints = 12;
      style.bold = true;
    }
    sheet_.SetStyle(Row(), kLabelColumn, style);
    sheet_.SetText(Row(), kLabelColumn, label);
  }
  void Gap(const std::string& periodLabel) override {
    ++rowCounter_;
    XlsCellStyle style;
    // A gap stands for a missing innermost period, so it takes the indent of the last level.
    const std::size_t level = shape_.levels - 1;
    if (level <= kMaxIndent) style.indent = static_cast<int>(level);
    sheet_.SetStyle(Row(), kLabelColumn, style);
    sheet_.SetText(Row(), kLabelColumn, periodLabel);
    StatSplitData zeros;
    WriteCells(zeros, 0);
  }
  void Values(const StatSplitData& row, bool labelled, bool) override {
    // A row without a label line of its own (the first, all keys -1) gets a
    // row with an empty label; any other continues its last label's row.
    if (!labelled) ++rowCounter_;
    WriteCells(row, row.total);
  }
  void Total(const StatSplitData& columnTotals, double grandTotal) override {
    // The step of two leaves one empty row: if the last line is in row 7, the total goes to row 9.
    rowCounter_ += 2;
    XlsCellStyle style;
    style.fontPoints = 12;
    style.bold = true;
    sheet_.SetStyle(Row(), kLabelColumn, style);
    sheet_.SetText(Row(), kLabelColumn, "Total");
    WriteCells(columnTotals, grandTotal);
  }

 private:
  int Row() const { return kHeaderRow + rowCounter_; }
  int TotalColumn() const {
    return shape_.split ? kFirstValueColumn + static_cast<int>(shape_.splitColumns) : kFirstValueColumn;
  }
  // Fills the current row without moving it, so the caller must have advanced rowCounter_ first.
  // Without a split, `total` is ignored and value 0 of the row is written, for the total line as
  // well.
  void WriteCells(const StatSplitData& row, double total) {
    if (!shape_.split) {
      sheet_.SetNumber(Row(), kFirstValueColumn, Rounded(row.GetValue(0)));
      return;
    }
    for (std::size_t c = 0; c < shape_.splitColumns; ++c)
      sheet_.SetNumber(Row(), kFirstValueColumn + static_cast<int>(c), Rounded(row.GetValue(c)));
    XlsCellStyle bold;
    bold.bold = true;
    sheet_.SetStyle(Row(), TotalColumn(), bold);
    sheet_.SetNumber(Row(), TotalColumn(), Rounded(total));
  }

  XlsSheet& sheet_;
  StatTableShape shape_;
  // Lines used below the header: 0 means that none is written yet, and the first advance leads to
  // row 3.
  int rowCounter_ = 0;
};

}  // namespace

// The sink keeps a reference to the sheet, so the book must outlive the walk. The warning sits
// above the header and shifts no row of the table.
std::string StatisticsTableXls(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  if (data.dataLeftOut) sheet.SetText(1, 1, "Warning: Data is left out because of lack of permission");
  sheet.SetColumnWidth(kLabelColumn, 15);
  XlsSink sink(sheet, TableShape(data));
  WalkStatisticsTable(db, formats, data, sink);
  return WorkbookBytes(book, db);
}
