/*
 * Turns a workbook into a BIFF8 stream in two phases. The constructor assigns font, format and XF
 * indexes, builds the whole globals part in memory and works out each sheet's byte size from fixed
 * record sizes, which lets it patch the sheet offsets before any cell is encoded. Write then sends
 * the globals and generates the sheets' records through a small buffer. The object refers to the
 * book and the sheets' cells without copying them, so both must stay alive and unchanged from
 * construction to the end of Write; otherwise sizes and offsets no longer match the bytes.
 */
#include "platform/xls/biff_stream.h"

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

#include "platform/xls/xls_palette.h"

namespace {

// Record types.
constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kCodePage = 0x0042, kWindow1 = 0x003D, kDateMode = 0x0022,
                   kFont = 0x0031, kFormat = 0x041E, kXf = 0x00E0, kStyle = 0x0293, kBoundSheet = 0x0085,
                   kSst = 0x00FC, kContinue = 0x003C, kExtSst = 0x00FF, kDimensions = 0x0200, kColInfo = 0x007D,
                   kLabelSst = 0x00FD, kNumber = 0x0203, kBlank = 0x0201, kWindow2 = 0x023E;
// Limit for a record's body without its 4-byte header. The shared-text table is the one part here
// that is split to stay under it.
constexpr size_t kMaxRecordBody = 8224;
constexpr uint16_t kFirstCustomFormat = 164;
// XF indexes 0 to 14 go to the style XFs the constructor writes first, so the first cell XF is
// number 15.
constexpr uint16_t kDefaultCellXf = 15;
constexpr uint16_t kFirstCustomFont = 5;  // font index 4 does not exist in the format

// Sizes of whole records (4-byte header included), so the stream's size can
// be planned without writing it.
constexpr uint64_t kBofSize = 4 + 16, kEofSize = 4, kDimensionsSize = 4 + 14, kColInfoSize = 4 + 12,
                   kLabelSstSize = 4 + 10, kNumberSize = 4 + 14, kBlankSize = 4 + 6, kWindow2Size = 4 + 18;

void U8(std::string& s, uint8_t v) { s += static_cast<char>(v); }
void U16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void U32(std::string& s, uint32_t v) {
  U16(s, static_cast<uint16_t>(v & 0xFFFF));
  U16(s, static_cast<uint16_t>(v >> 16));
}
// Goes through an integer of the same width, so the low half comes first in the output whatever
// the machine's byte order.
void F64(std::string& s, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  U32(s, static_cast<uint32_t>(bits & 0xFFFFFFFF));
  U32(s, static_cast<uint32_t>(bits >> 32));
}

// The size check comes before anything is appended, so a throw leaves the output untouched and the
// 16-bit length can't be truncated.
void Record(std::string& out, uint16_t type, const std::string& body) {
  if (body.size() > kMaxRecordBody) throw std::logic_error("BIFF record body too long");
  U16(out, type);
  U16(out, static_cast<uint16_t>(body.size()));
  out += body;
}

// One unit above 0xFF makes the whole text two bytes per unit: U+00E9 still fits the narrow form,
// U+20AC does not.
bool NeedsHighBytes(std::u16string_view text) {
  for (char16_t unit : text)
    if (unit > 0xFF) return true;
  return false;
}

void AppendUnits(std::string& s, std::u16string_view text, bool high) {
  for (char16_t unit : text) {
    if (high) U16(s, static_cast<uint16_t>(unit));
    else U8(s, static_cast<uint8_t>(unit));
  }
}

// ShortXLUnicodeString (8-bit length) or XLUnicodeString (16-bit length).
void UnicodeString(std::string& s, std::u16string_view text, bool shortLength) {
  // The length counts UTF-16 units, not bytes. The caller must keep the text within 255 units for
  // the short form, as the cast would wrap.
  if (shortLength) U8(s, static_cast<uint8_t>(text.size()));
  else U16(s, static_cast<uint16_t>(text.size()));
  const bool high = NeedsHighBytes(text);
  U8(s, high ? 1 : 0);
  AppendUnits(s, text, high);
}

// Widens byte by byte without decoding UTF-8, so the input has to be plain ASCII.
std::u16string Ascii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string Bof(uint16_t substreamType) {
  std::string b;
  U16(b, 0x0600);  // BIFF8
  U16(b, substreamType);
  U16(b, 0x0DBB);  // build
  U16(b, 0x07CC);  // year
  U32(b, 0);
  U32(b, 0x00000006);  // lowest version that can read it
  return b;
}

// A font as the file will store it, after rounding and palette matching. Styles that differ only
// in shades mapping to the same palette index therefore share one font record. The ordering is
// there for its use as a map key.
struct FontKey {
  uint16_t twips;
  bool bold;
  uint16_t colour;
  auto operator<=>(const FontKey&) const = default;
};

FontKey FontOf(const XlsCellStyle& style) {
  // Font heights are stored in twentieths of a point: 10.5 points becomes 210.
  return {static_cast<uint16_t>(std::lround(style.fontPoints * 20)), style.bold,
          style.fontColour ? NearestXlsPaletteIndex(*style.fontColour) : kXlsAutomaticFontColour};
}

std::string FontBody(const FontKey& key) {
  std::string b;
  U16(b, key.twips);
  U16(b, key.bold ? 0x0001 : 0x0000);  // readers that ignore the weight look at this bit
  U16(b, key.colour);
  U16(b, key.bold ? 700 : 400);
  U16(b, 0);  // no super/subscript
  U8(b, 0);   // no underline
  U8(b, 2);   // family: swiss
  U8(b, 0);   // character set
  U8(b, 0);
  UnicodeString(b, u"Arial", true);
  return b;
}

// Encodes one cell format. Style XFs and cell XFs share the layout and differ in the parent field
// and in the flags saying which attribute groups are set.
std::string XfBody(uint16_t font, uint16_t format, bool isStyle, const XlsCellStyle& style, uint8_t usedFlags) {
  std::string b;
  U16(b, font);
  U16(b, format);
  U16(b, isStyle ? 0xFFF5 : 0x0001);  // locked; a style XF has no parent
  const uint8_t horizontal = style.indent > 0 ? 1 : 0;  // left when indented, else general
  U8(b, static_cast<uint8_t>(horizontal | 0x20));       // bottom-aligned vertically
  U8(b, 0);                                              // no rotation
  U8(b, static_cast<uint8_t>(style.indent & 0x0F));
  U8(b, usedFlags);
  const uint32_t topLine = style.topBorderColour ? 1 : 0;  // thin
  // The top edge's line style sits in bits 8 to 11, the other three edges staying zero. Its colour
  // goes into the low bits of the next field, which also carries the fill pattern from bit 26.
  U32(b, topLine << 8);
  const uint32_t topColour = style.topBorderColour ? NearestXlsPaletteIndex(*style.topBorderColour) : 0;
  const uint32_t fillPattern = style.fillColour ? 1 : 0;  // solid
  U32(b, topColour | (fillPattern << 26));
  // A solid fill is painted in the foreground colour, so the cell's colour goes there. White is
  // palette index 9, giving 9 | (64 << 7) = 0x2009; without a fill the defaults 64 and 65 give
  // 0x20C0.
  const uint16_t fore = style.fillColour ? NearestXlsPaletteIndex(*style.fillColour) : 64;
  const uint16_t back = style.fillColour ? 64 : 65;
  U16(b, static_cast<uint16_t>(fore | (back << 7)));
  return b;
}

// The shared-text table, split into CONTINUE records where it overflows. A
// text's 3-byte header never straddles a record; when its characters do, the
// continued part starts again with the width flag, and a surrogate pair is
// never cut in two. Also gives the index record that points into the table.
std::string SstRecords(const XlsWorkbookData& book, uint32_t totalTexts, uint64_t sstOffset) {
  // `out` holds finished records and `body` the one being filled. The first flush writes the SST
  // record itself, each later one a CONTINUE.
  std::string out, body;
  uint16_t type = kSst;
  auto flush = [&] {
    Record(out, type, body);
    body.clear();
    type = kContinue;
  };
  U32(body, totalTexts);
  U32(body, static_cast<uint32_t>(book.strings.size()));
  // Each index entry covers a bucket of at least 8 texts, widened so that there are at most 128
  // entries and the index fits one record. With 2000 texts, (2000 + 127) / 128 gives 16 per
  // bucket, hence 125 entries.
  const size_t perBucket = std::max<size_t>(8, (book.strings.size() + 127) / 128);
  std::string extSst;
  U16(extSst, static_cast<uint16_t>(perBucket));
  for (size_t index = 0; index < book.strings.size(); ++index) {
    const std::u16string& text = book.strings[index];
    const bool high = NeedsHighBytes(text);
    const size_t unit = high ? 2 : 1;
    // Makes room for the header and the first character together. This must come before the index
    // entry is taken, since a flush moves the text to the next record.
    if (body.size() + 3 + (text.empty() ? 0 : unit) > kMaxRecordBody) flush();
    if (index % perBucket == 0) {
      // The pending body's own 4-byte header isn't in `out` yet, hence the extra 4. The first text
      // follows the two counts, so with the table at offset 1000 its entry is 1000 + 0 + 4 + 8 =
      // 1012, and 12 within the record.
      U32(extSst, static_cast<uint32_t>(sstOffset + out.size() + 4 + body.size()));
      U16(extSst, static_cast<uint16_t>(4 + body.size()));
      U16(extSst, 0);
    }
    U16(body, static_cast<uint16_t>(text.size()));
    U8(body, high ? 1 : 0);
    size_t done = 0;
    while (done < text.size()) {
      // Rounds down to whole units: one spare byte is no room for a two-byte unit, and that record
      // simply ends a byte short.
      size_t room = (kMaxRecordBody - body.size()) / unit;
      if (room == 0) {
        flush();
        U8(body, high ? 1 : 0);
        continue;
      }
      size_t take = std::min(room, text.size() - done);
      if (take < text.size() - done && take > 0 && text[done + take - 1] >= 0xD800 && text[done + take - 1] <= 0xDBFF)
        --take;
      // Happens when the single unit that fits is the first half of a surrogate pair. The loop
      // still ends, because a fresh record has room for thousands of units.
      if (take == 0) {
        flush();
        U8(body, high ? 1 : 0);
        continue;
      }
      AppendUnits(body, std::u16string_view(text).substr(done, take), high);
      done += take;
    }
  }
  // The body is never empty here, as even a book without texts has the two counts in it.
  flush();
  Record(out, kExtSst, extSst);
  return out;
}

// Cell records go out through a buffer of this size.
constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

XlsBiffStream::XlsBiffStream(const XlsWorkbookData& book, std::vector<XlsSheetPlan> sheets)
    : book_(book), sheets_(std::move(sheets)) {
  // Fonts and number formats in order of first use by a style.
  const FontKey defaultFont = FontOf(XlsCellStyle{});
  std::map<FontKey, uint16_t> fonts;
  std::vector<FontKey> fontOrder;
  std::map<std::string, uint16_t> formats;
  std::vector<std::string> formatOrder;
  std::vector<std::pair<uint16_t, uint16_t>> styleFontFormat;
  for (const XlsCellStyle& style : book_.styles) {
    const FontKey font = FontOf(style);
    // Index 0 is the default font, so styles with that font add no record.
    uint16_t fontIndex = 0;
    if (!(font == defaultFont)) {
      // The index offered is the next free one and is kept only if the font is new. The first
      // custom font gets 5, the second 6, matching the order in which fontOrder is written out
      // below.
      auto [it, added] = fonts.emplace(font, static_cast<uint16_t>(kFirstCustomFont + fontOrder.size()));
      if (added) fontOrder.push_back(font);
      fontIndex = it->second;
    }
    uint16_t formatIndex = 0;
    if (!style.numberFormat.empty()) {
      auto [it, added] = formats.emplace(style.numberFormat, static_cast<uint16_t>(kFirstCustomFormat + formatOrder.size()));
      if (added) formatOrder.push_back(style.numberFormat);
      formatIndex = it->second;
    }
    styleFontFormat.emplace_back(fontIndex, formatIndex);
  }

  std::string& g = globals_;
  Record(g, kBof, Bof(0x0005));
  {
    std::string b;
    U16(b, 1200);  // texts are UTF-16
    Record(g, kCodePage, b);
  }
  {
    std::string b;
    for (uint16_t v : {0, 0, 0x4000, 0x2000, 0x0038, 0, 0, 1, 0x0258}) U16(b, v);
    Record(g, kWindow1, b);
  }
  {
    std::string b;
    U16(b, 0);  // dates count from 1900
    Record(g, kDateMode, b);
  }
  // Four copies fill indexes 0 to 3. Since 4 is skipped by the format, the next font record counts
  // as 5, which is what kFirstCustomFont relies on.
  for (int i = 0; i < 4; ++i) Record(g, kFont, FontBody(defaultFont));
  for (const FontKey& font : fontOrder) Record(g, kFont, FontBody(font));
  for (size_t i = 0; i < formatOrder.size(); ++i) {
    std::string b;
    U16(b, static_cast<uint16_t>(kFirstCustomFormat + i));
    const std::u16string pattern = Ascii16(formatOrder[i]);
    UnicodeString(b, pattern.substr(0, 255), false);
    Record(g, kFormat, b);
  }
  for (int i = 0; i < 15; ++i) Record(g, kXf, XfBody(0, 0, true, XlsCellStyle{}, i == 0 ? 0x00 : 0xF4));
  Record(g, kXf, XfBody(0, 0, false, XlsCellStyle{}, 0x00));
  // Style 0 is the default look and uses the XF just written, so the loop starts at 1. Style 3,
  // for instance, becomes XF 18.
  styleXf_.push_back(kDefaultCellXf);
  for (size_t id = 1; id < book_.styles.size(); ++id) {
    Record(g, kXf, XfBody(styleFontFormat[id].first, styleFontFormat[id].second, false, book_.styles[id], 0xFC));
    styleXf_.push_back(static_cast<uint16_t>(kDefaultCellXf + id));
  }
  {
    std::string b;
    U16(b, 0x8000);  // built-in style on XF 0
    U8(b, 0);        // "Normal"
    U8(b, 0xFF);
    Record(g, kStyle, b);
  }
  std::vector<size_t> sheetOffsetAt;
  for (const XlsSheetPlan& sheet : sheets_) {
    std::string b;
    // Remembers where the offset field will lie in the globals: just behind the 4-byte record
    // header.
    sheetOffsetAt.push_back(g.size() + 4);
    U32(b, 0);  // patched below, once the globals' size is known
    U8(b, 0);   // visible
    U8(b, 0);   // worksheet
    UnicodeString(b, Ascii16(sheet.name), true);
    Record(g, kBoundSheet, b);
  }
  uint32_t totalTexts = 0;
  for (const XlsSheetPlan& sheet : sheets_) {
    // Must add up to exactly what Write emits for the sheet. One number cell and no widths gives
    // 20 + 18 + 22 + 4 + 18 = 82 bytes. A record added to Write needs its size added here too.
    uint64_t size = kBofSize + kDimensionsSize + kColInfoSize * sheet.cells->widths.size() + kWindow2Size + kEofSize;
    for (const auto& row : sheet.cells->rows)
      for (const XlsCell& cell : row) {
        size += cell.kind == XlsCell::kText ? kLabelSstSize : cell.kind == XlsCell::kNumber ? kNumberSize : kBlankSize;
        if (cell.kind == XlsCell::kText) ++totalTexts;
      }
    sheetSizes_.push_back(size);
  }
  // The table starts at the current end of the globals, so that size is passed for the index
  // entries. totalTexts counts every text cell, repeats included, unlike the number of distinct
  // texts.
  g += SstRecords(book_, totalTexts, g.size());
  Record(g, kEof, {});

  uint64_t offset = g.size();
  for (size_t i = 0; i < sheets_.size(); ++i) {
    // Sheet offsets are 32-bit fields. Patching overwrites four bytes in place, so the globals
    // keep the size that the offsets were computed from.
    if (offset > 0xFFFFFFFFu) throw std::length_error("workbook too large");
    for (int k = 0; k < 4; ++k) g[sheetOffsetAt[i] + static_cast<size_t>(k)] = static_cast<char>((offset >> (8 * k)) & 0xFF);
    offset += sheetSizes_[i];
  }
}

uint64_t XlsBiffStream::Size() const {
  uint64_t size = globals_.size();
  for (uint64_t s : sheetSizes_) size += s;
  return size;
}

void XlsBiffStream::Write(const std::function<void(std::string_view)>& sink) const {
  sink(globals_);
  std::string buffer;
  buffer.reserve(kWriteChunk + 64);
  // Called after each cell; records around the cells just pile up until the next check or the
  // final forced spill, which may pass an empty piece.
  auto spill = [&](bool always) {
    if (always || buffer.size() >= kWriteChunk) {
      sink(buffer);
      buffer.clear();
    }
  };
  for (const XlsSheetPlan& sheet : sheets_) {
    Record(buffer, kBof, Bof(0x0010));
    {
      // First row and column are inclusive, the last ones exclusive. Cells at B2 and D5 give rows
      // 1 to 5 and columns 1 to 4. Rows are sorted by column, so the front and back cells are
      // enough.
      uint32_t firstRow = 0, lastRow = 0;
      uint16_t firstColumn = 0xFFFF, lastColumn = 0;
      bool any = false;
      for (size_t r = 0; r < sheet.cells->rows.size(); ++r) {
        const auto& row = sheet.cells->rows[r];
        if (row.empty()) continue;
        if (!any) firstRow = static_cast<uint32_t>(r);
        any = true;
        lastRow = static_cast<uint32_t>(r + 1);
        firstColumn = std::min<uint16_t>(firstColumn, row.front().column);
        lastColumn = std::max<uint16_t>(lastColumn, static_cast<uint16_t>(row.back().column + 1));
      }
      std::string b;
      U32(b, firstRow);
      U32(b, lastRow);
      U16(b, any ? firstColumn : 0);
      U16(b, lastColumn);
      U16(b, 0);
      Record(buffer, kDimensions, b);
    }
    for (const auto& [column, characters] : sheet.cells->widths) {
      std::string b;
      U16(b, column);
      U16(b, column);
      // Widths are in 1/256 of a character; the 255-character maximum gives 65280, which still
      // fits 16 bits.
      U16(b, static_cast<uint16_t>(std::lround(characters * 256)));
      U16(b, kDefaultCellXf);
      U16(b, 0);
      U16(b, 0);
      Record(buffer, kColInfo, b);
    }
    std::string b;
    for (size_t r = 0; r < sheet.cells->rows.size(); ++r) {
      for (const XlsCell& cell : sheet.cells->rows[r]) {
        b.clear();
        U16(b, static_cast<uint16_t>(r));
        U16(b, cell.column);
        U16(b, styleXf_[cell.style]);
        if (cell.kind == XlsCell::kText) {
          U32(b, cell.text);
          Record(buffer, kLabelSst, b);
        } else if (cell.kind == XlsCell::kNumber) {
          F64(b, cell.number);
          Record(buffer, kNumber, b);
        } else {
          // Blank cells are written too, because they carry a style that would otherwise be lost.
          Record(buffer, kBlank, b);
        }
        spill(false);
      }
    }
    b.clear();
    U16(b, 0x06B6);  // grid lines, headers, zeros shown; sheet selected
    for (int i = 0; i < 8; ++i) U16(b, i == 2 ? 64 : 0);
    Record(buffer, kWindow2, b);
    Record(buffer, kEof, {});
  }
  spill(true);
}
