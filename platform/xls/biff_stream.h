#pragma once
// The "Workbook" stream of BIFF8 records: the globals (fonts, number formats,
// cell formats, shared texts) and then each sheet's cells. Its size is known
// before a byte is written, so the container around it can be written front
// to back and the cell records never sit whole in memory.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xls/workbook_data.h"

struct XlsSheetPlan {
  std::string name;
  const XlsSheetCells* cells;
};

class XlsBiffStream {
 public:
  XlsBiffStream(const XlsWorkbookData& book, std::vector<XlsSheetPlan> sheets);
  uint64_t Size() const;
  void Write(const std::function<void(std::string_view)>& sink) const;

 private:
  const XlsWorkbookData& book_;
  std::vector<XlsSheetPlan> sheets_;
  std::vector<uint16_t> styleXf_;   // style id -> XF index
  std::string globals_;             // small: grows with distinct texts and styles
  std::vector<uint64_t> sheetSizes_;
};
