#pragma once
// What a workbook holds until it is saved: the shared texts, the distinct
// cell styles and each sheet's cells, row by row. A cell takes 16 bytes.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/xls/xls_writer.h"

struct XlsWorkbookData {
  // The format has room for 4050 cell formats; 16 are taken by the defaults.
  static constexpr size_t kMaxStyles = 4000;

  std::vector<XlsCellStyle> styles{XlsCellStyle{}};  // id 0: the default look
  std::deque<std::u16string> strings;                 // shared texts in order of first use
  std::unordered_map<std::u16string_view, uint32_t> stringIndex;

  uint16_t StyleId(const XlsCellStyle& style);
  uint32_t StringId(std::u16string text);
};

struct XlsCell {
  enum Kind : uint8_t { kBlank, kNumber, kText };
  uint8_t column = 0;  // 0-based
  Kind kind = kBlank;
  uint16_t style = 0;
  union {
    double number;
    uint32_t text;  // index into the shared texts
  };
  XlsCell() : number(0) {}
};

struct XlsSheetCells {
  std::vector<std::vector<XlsCell>> rows;  // index: row - 1; each sorted by column
  std::map<uint8_t, double> widths;        // 0-based column -> characters

  XlsCell& At(int row, int column);  // creates a blank cell
  const XlsCell* Find(int row, int column) const;
};
