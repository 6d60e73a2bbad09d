#pragma once
// Excel 97-2003 workbooks (BIFF8 inside a compound file), written by our own
// code: texts, numbers, dates with a number format, fonts, palette colours,
// fills, top borders, indents and column widths. Rows and columns are 1-based,
// as a spreadsheet user counts them. Memory grows with the cells written; the
// file itself is handed to a sink piece by piece.
//
// One workbook belongs to one request: it is not shared between threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An RGB colour as 0xRRGGBB. The workbook maps it to the nearest colour of the
// standard 56-colour palette (the first one on a tie).
using XlsRgb = uint32_t;

struct XlsCellStyle {
  bool bold = false;
  double fontPoints = 10;                  // the default font is Arial 10
  std::optional<XlsRgb> fontColour;        // none: automatic
  std::optional<XlsRgb> fillColour;        // none: no fill; else a solid fill
  int indent = 0;                          // 0..15; a non-zero indent left-aligns
  std::optional<XlsRgb> topBorderColour;   // none: no line; else a thin line
  std::string numberFormat;                // empty: General; e.g. "yyyy-MM-dd"
  bool operator==(const XlsCellStyle&) const = default;
};

// A cell outside the 65,536 x 256 grid of the format, or a bad column width.
class XlsRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Day number of a calendar date in the 1900 date system that the workbook
// uses (1 March 1900 and later give the dates Excel shows).
double XlsDateSerial(int year, int month, int day);

struct XlsWorkbookData;

class XlsSheet {
 public:
  static constexpr int kMaxRows = 65536;
  static constexpr int kMaxColumns = 256;

  // A value replaces the cell's earlier value and keeps its style.
  void SetText(int row, int column, std::string_view utf8);  // bad UTF-8 -> U+FFFD
  void SetNumber(int row, int column, double value);          // NaN and infinities leave the cell blank
  // A date: its day number shown with `pattern` as the cell's number format.
  void SetDate(int row, int column, int year, int month, int day, std::string_view pattern);

  // A style replaces the cell's earlier style and keeps its value; a cell
  // without value becomes a styled blank cell.
  void SetStyle(int row, int column, const XlsCellStyle& style);
  XlsCellStyle StyleAt(int row, int column) const;
  void UpdateStyle(int row, int column, const std::function<void(XlsCellStyle&)>& change);

  // Width in characters of the default font (0 to 255).
  void SetColumnWidth(int column, double characters);

  ~XlsSheet();
  XlsSheet(const XlsSheet&) = delete;
  XlsSheet& operator=(const XlsSheet&) = delete;

 private:
  friend class XlsWorkbook;
  struct Cells;
  XlsSheet(XlsWorkbookData& book, std::string name);
  XlsWorkbookData& book_;
  std::string name_;
  std::unique_ptr<Cells> cells_;
};

class XlsWorkbook {
 public:
  XlsWorkbook();
  ~XlsWorkbook();
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  // Sheets are named "Sheet1", "Sheet2", ... in the order they are added.
  XlsSheet& AddSheet();

  // The file, handed to `write` in pieces of at most a few tens of kilobytes.
  void Save(const std::function<void(std::string_view)>& write) const;
  std::string SaveToBytes() const;

 private:
  std::unique_ptr<XlsWorkbookData> data_;
  std::vector<std::unique_ptr<XlsSheet>> sheets_;
};
