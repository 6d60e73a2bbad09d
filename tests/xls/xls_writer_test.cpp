/*
 * Checks the limits and the output of the workbook writer without reading a file back. The sheet
 * tests cover which cells, widths and styles are refused, and that a cell's value and style can be
 * set in either order. The date test pins the day numbers to known values. The last test saves a
 * large workbook through a callback and compares the joined pieces with the bytes saved in one go.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/xls/xls_writer.h"

namespace {

TEST(XlsSheetTest, CellsOutsideTheGridAreRefusedClearly) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  // Rows run from 1 to 65536 and columns from 1 to 256; the pairs lie just outside each end.
  const std::pair<int, int> outside[] = {{0, 1}, {1, 0}, {65537, 1}, {1, 257}, {-1, -1}};
  for (auto [row, column] : outside) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
    EXPECT_THROW(sheet.SetText(row, column, "x"), XlsRangeError);
    EXPECT_THROW(sheet.SetNumber(row, column, 1), XlsRangeError);
    EXPECT_THROW(sheet.SetStyle(row, column, XlsCellStyle{}), XlsRangeError);
    EXPECT_THROW(sheet.StyleAt(row, column), XlsRangeError);
  }
  try {
    sheet.SetNumber(65537, 2, 1);
    FAIL();
  } catch (const XlsRangeError& error) {
    EXPECT_NE(std::string(error.what()).find("65536 x 256"), std::string::npos);
  }
  EXPECT_NO_THROW(sheet.SetText(65536, 256, "last"));
  EXPECT_NO_THROW(sheet.SetText(1, 1, "first"));
}

TEST(XlsSheetTest, BadWidthsAndStylesAreRefused) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  EXPECT_THROW(sheet.SetColumnWidth(0, 10), XlsRangeError);
  EXPECT_THROW(sheet.SetColumnWidth(257, 10), XlsRangeError);
  EXPECT_THROW(sheet.SetColumnWidth(2, -1), XlsRangeError);
  EXPECT_THROW(sheet.SetColumnWidth(2, 256), XlsRangeError);
  XlsCellStyle style;
  style.indent = 16;
  EXPECT_THROW(sheet.SetStyle(1, 1, style), std::invalid_argument);
  // Set back to 0 so that only the font size can cause the next refusal.
  style.indent = 0;
  style.fontPoints = 0;
  EXPECT_THROW(sheet.SetStyle(1, 1, style), std::invalid_argument);
}

TEST(XlsSheetTest, ValueAndStyleAreSetIndependently) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  XlsCellStyle bold;
  bold.bold = true;
  sheet.SetStyle(3, 3, bold);
  sheet.SetText(3, 3, "after");
  EXPECT_EQ(sheet.StyleAt(3, 3), bold);
  sheet.SetDate(2, 2, 2026, 5, 1, "dd.MM.yyyy");
  sheet.UpdateStyle(2, 2, [](XlsCellStyle& s) { s.bold = true; });
  EXPECT_EQ(sheet.StyleAt(2, 2).numberFormat, "dd.MM.yyyy");
  EXPECT_TRUE(sheet.StyleAt(2, 2).bold);
  // Asking for the style of an untouched cell gives the default and does not throw.
  EXPECT_EQ(sheet.StyleAt(9, 9), XlsCellStyle{});
}

TEST(XlsDateSerialTest, CountsDaysOfThe1900System) {
  // The 1900 system counts a 29 February 1900 as day 60, which makes 1 March day 61.
  EXPECT_EQ(XlsDateSerial(1900, 3, 1), 61);
  EXPECT_EQ(XlsDateSerial(2026, 12, 14), 46370);
  EXPECT_EQ(XlsDateSerial(2000, 2, 29) + 1, XlsDateSerial(2000, 3, 1));
}

// The file goes out in pieces of bounded size, whole sectors after the
// 512-byte header, and the pieces add up to the saved bytes.
TEST(XlsWorkbookTest, FileIsStreamedInBoundedPieces) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  for (int row = 1; row <= 20000; ++row) {
    sheet.SetNumber(row, 1, row);
    sheet.SetText(row, 2, "entry " + std::to_string(row));
  }
  std::string joined;
  size_t largest = 0;
  book.Save([&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    joined.append(piece);
  });
  EXPECT_LE(largest, 400u * 1024);  // the globals with 20,000 texts are the largest piece
  EXPECT_EQ(joined, book.SaveToBytes());
  ASSERT_GE(joined.size(), 512u + 4096u);
  EXPECT_EQ(joined.size() % 512, 0u);
  EXPECT_EQ(std::memcmp(joined.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 0);
}

}  // namespace
