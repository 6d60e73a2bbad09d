/*
 * Collects cells, texts and styles in memory and writes them out on Save. The sheet setters check
 * the position, find or create the cell, and store only small ids for texts and styles, whose
 * values live once in the data shared by all sheets of the workbook. Save hands that data to
 * XlsBiffStream, which plans the stream, and WriteCompoundFile pulls the bytes through to the
 * caller's function.
 */
#include "platform/xls/xls_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "common/utf16.h"
#include "platform/xls/biff_stream.h"
#include "platform/xls/compound_file.h"

namespace {

// A BIFF8 cell text holds at most this many UTF-16 units; longer texts are
// cut, never in the middle of a surrogate pair.
constexpr size_t kMaxTextUnits = 32767;

std::u16string ToCellText(std::string_view utf8) {
  const std::string bytes = Utf8ToUtf16Le(utf8);
  std::u16string text(bytes.size() / 2, u'\0');
  // Joins low and high byte into units; the unsigned casts keep bytes above 0x7F from
  // sign-extending into the other half.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  if (text.size() > kMaxTextUnits) {
    size_t keep = kMaxTextUnits;
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
  }
  return text;
}

// Positions are 1-based here, while the stored ones are 0-based.
void CheckCell(int row, int column) {
  if (row < 1 || row > XlsSheet::kMaxRows || column < 1 || column > XlsSheet::kMaxColumns)
    throw XlsRangeError("cell at row " + std::to_string(row) + ", column " + std::to_string(column) +
                        " lies outside the 65536 x 256 grid of an Excel 97-2003 sheet");
}

}  // namespace

double XlsDateSerial(int year, int month, int day) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                      std::chrono::day{static_cast<unsigned>(day)}};
  // Excel's 1900 calendar counts a 29 February 1900 that never existed. Starting at 30 December
  // 1899 makes up for it from 1 March 1900 (serial 61) on; 1 January 2000 gives 36526.
  const sys_days epoch{std::chrono::year{1899} / December / 30};
  return static_cast<double>((date - epoch).count());
}

// The id is the position in the list and nothing is removed, so ids held by cells stay valid.
uint16_t XlsWorkbookData::StyleId(const XlsCellStyle& style) {
  for (size_t i = 0; i < styles.size(); ++i)
    if (styles[i] == style) return static_cast<uint16_t>(i);
  if (styles.size() >= kMaxStyles) throw std::length_error("too many distinct cell styles in one workbook");
  styles.push_back(style);
  return static_cast<uint16_t>(styles.size() - 1);
}

uint32_t XlsWorkbookData::StringId(std::u16string text) {
  if (auto found = stringIndex.find(text); found != stringIndex.end()) return found->second;
  const auto id = static_cast<uint32_t>(strings.size());
  strings.push_back(std::move(text));
  // The key is a view into the stored string, so it must be made after the push. A deque doesn't
  // move its elements when it grows at the end; a vector would leave the views dangling.
  stringIndex.emplace(strings.back(), id);
  return id;
}

struct XlsSheet::Cells : XlsSheetCells {};

XlsSheet::XlsSheet(XlsWorkbookData& book, std::string name)
    : book_(book), name_(std::move(name)), cells_(std::make_unique<Cells>()) {}
// Defaulted here, where Cells is complete, as deleting through unique_ptr requires.
XlsSheet::~XlsSheet() = default;

// Inserts at the sorted place, which Find and the stream writer depend on. The reference lasts
// only until another cell is created, since that may move the row's cells or the rows.
XlsCell& XlsSheetCells::At(int row, int column) {
  CheckCell(row, column);
  if (rows.size() < static_cast<size_t>(row)) rows.resize(static_cast<size_t>(row));
  auto& cells = rows[static_cast<size_t>(row - 1)];
  const auto col = static_cast<uint8_t>(column - 1);
  auto place = std::lower_bound(cells.begin(), cells.end(), col,
                                [](const XlsCell& cell, uint8_t c) { return cell.column < c; });
  if (place == cells.end() || place->column != col) {
    XlsCell blank;
    blank.column = col;
    place = cells.insert(place, blank);
  }
  return *place;
}

// Never creates a cell: an absent one gives null, but a position outside the grid still throws.
const XlsCell* XlsSheetCells::Find(int row, int column) const {
  CheckCell(row, column);
  if (rows.size() < static_cast<size_t>(row)) return nullptr;
  const auto& cells = rows[static_cast<size_t>(row - 1)];
  const auto col = static_cast<uint8_t>(column - 1);
  auto place = std::lower_bound(cells.begin(), cells.end(), col,
                                [](const XlsCell& cell, uint8_t c) { return cell.column < c; });
  return place == cells.end() || place->column != col ? nullptr : &*place;
}

void XlsSheet::SetText(int row, int column, std::string_view utf8) {
  XlsCell& cell = cells_->At(row, column);
  cell.kind = XlsCell::kText;
  cell.text = book_.StringId(ToCellText(utf8));
}

void XlsSheet::SetNumber(int row, int column, double value) {
  XlsCell& cell = cells_->At(row, column);
  // NaN and infinity have no cell form in the format, so the cell turns blank but keeps its style.
  if (!std::isfinite(value)) {
    cell.kind = XlsCell::kBlank;
    return;
  }
  cell.kind = XlsCell::kNumber;
  cell.number = value;
}

void XlsSheet::SetDate(int row, int column, int year, int month, int day, std::string_view pattern) {
  SetNumber(row, column, XlsDateSerial(year, month, day));
  // Changes just the number format, so a font or fill set earlier survives.
  UpdateStyle(row, column, [&](XlsCellStyle& style) { style.numberFormat = std::string(pattern); });
}

void XlsSheet::SetStyle(int row, int column, const XlsCellStyle& style) {
  if (style.indent < 0 || style.indent > 15) throw std::invalid_argument("cell indent must lie between 0 and 15");
  // Written as a negation so that NaN is rejected too. The upper bound keeps the height in
  // twentieths of a point below 8200, well within 16 bits.
  if (!(style.fontPoints > 0 && style.fontPoints < 410)) throw std::invalid_argument("font size out of range");
  cells_->At(row, column).style = book_.StyleId(style);
}

XlsCellStyle XlsSheet::StyleAt(int row, int column) const {
  const XlsCell* cell = cells_->Find(row, column);
  return cell ? book_.styles[cell->style] : XlsCellStyle{};
}

// Works on a copy, because other cells may share the style. Each intermediate look gets its own id
// and stays in the list, counting towards kMaxStyles.
void XlsSheet::UpdateStyle(int row, int column, const std::function<void(XlsCellStyle&)>& change) {
  XlsCellStyle style = StyleAt(row, column);
  change(style);
  SetStyle(row, column, style);
}

void XlsSheet::SetColumnWidth(int column, double characters) {
  // Row 1 is always valid, so this checks the column alone.
  CheckCell(1, column);
  if (!(characters >= 0 && characters <= 255)) throw XlsRangeError("column width must lie between 0 and 255 characters");
  cells_->widths[static_cast<uint8_t>(column - 1)] = characters;
}

XlsWorkbook::XlsWorkbook() : data_(std::make_unique<XlsWorkbookData>()) {}
XlsWorkbook::~XlsWorkbook() = default;

XlsSheet& XlsWorkbook::AddSheet() {
  // Sheets are held by pointer, so references returned earlier stay valid as the list grows.
  sheets_.push_back(std::unique_ptr<XlsSheet>(new XlsSheet(*data_, "Sheet" + std::to_string(sheets_.size() + 1))));
  return *sheets_.back();
}

void XlsWorkbook::Save(const std::function<void(std::string_view)>& write) const {
  std::vector<XlsSheetPlan> plans;
  for (const auto& sheet : sheets_) plans.push_back({sheet->name_, sheet->cells_.get()});
  // The stream only points at the sheets' cells, which stay put for the length of this call. Its
  // Size must equal what Write delivers, and WriteCompoundFile checks that.
  const XlsBiffStream stream(*data_, plans);
  WriteCompoundFile(u"Workbook", stream.Size(), [&](const ByteSink& sink) { stream.Write(sink); }, write);
}

std::string XlsWorkbook::SaveToBytes() const {
  std::string bytes;
  Save([&](std::string_view piece) { bytes.append(piece); });
  return bytes;
}
