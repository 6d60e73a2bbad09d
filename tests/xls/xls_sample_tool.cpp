// Writes the fixture workbooks that test_xls_readback.py reads back with a
// real reader: xls_sample_tool <folder>.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/xls/xls_writer.h"

namespace {

void Save(const XlsWorkbook& book, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  book.Save([&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
}

// Every kind of value and look the pages' downloads use.
void Styles(const std::string& folder) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  sheet.SetText(1, 1, "plain");
  sheet.SetText(1, 2, "Zürich – Ωmega 😀");
  sheet.SetText(1, 3, "bad \xff byte");
  sheet.SetText(1, 4, "");
  sheet.SetNumber(2, 1, 7.6);
  sheet.SetNumber(2, 2, -1234567.25);
  sheet.SetNumber(2, 3, 42);
  sheet.SetDate(3, 1, 2026, 12, 14, "yyyy-MM-dd");
  sheet.SetDate(3, 2, 1900, 3, 1, "dd.MM.yyyy");
  sheet.SetDate(3, 3, 2026, 1, 31, "yyyy-MM-dd");
  XlsCellStyle title;
  title.fontPoints = 18;
  sheet.SetText(4, 2, "Title");
  sheet.SetStyle(4, 2, title);
  XlsCellStyle header;
  header.bold = true;
  header.fontColour = 0xFFFFFF;
  header.fillColour = 0x0000B4;
  sheet.SetStyle(5, 2, header);  // style first, value after: both stay
  sheet.SetText(5, 2, "Header");
  XlsCellStyle total;
  total.bold = true;
  total.topBorderColour = 0x000000;
  sheet.SetNumber(6, 3, 99.5);
  sheet.SetStyle(6, 3, total);
  sheet.UpdateStyle(7, 2, [](XlsCellStyle& s) { s.indent = 3; });
  sheet.SetText(7, 2, "indented");
  sheet.SetNumber(8, 1, 0.0 / 0.0);  // not a number: blank
  sheet.SetText(65536, 256, "corner");
  sheet.SetColumnWidth(2, 20);
  sheet.SetColumnWidth(3, 15);
  sheet.SetColumnWidth(4, 0);
  Save(book, folder + "/styles.xls");
}

// Past 7 MB the container needs extra allocation table sectors; many
// distinct texts spread the shared-text table over many records.
void Large(const std::string& folder) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  XlsCellStyle date;
  date.numberFormat = "dd/MM/yyyy";
  for (int row = 1; row <= 60000; ++row) {
    sheet.SetText(row, 1, "row " + std::to_string(row));
    sheet.SetText(row, 2, row % 2 ? "Ärger" : "same");
    sheet.SetDate(row, 3, 2026, 1 + row % 12, 1 + row % 28, "dd/MM/yyyy");
    for (int column = 4; column <= 9; ++column) sheet.SetNumber(row, column, row * 0.25 + column);
  }
  Save(book, folder + "/large.xls");
}

// Long wide texts that must be cut between records, one of them so that a
// surrogate pair lands on the boundary.
void LongTexts(const std::string& folder) {
  XlsWorkbook book;
  XlsSheet& sheet = book.AddSheet();
  std::string wide;
  for (int i = 0; i < 9000; ++i) wide += "Ж";
  sheet.SetText(1, 1, wide);
  for (int shift = 0; shift < 4; ++shift) {
    std::string text(static_cast<size_t>(shift), 'a');
    for (int i = 0; i < 5000; ++i) text += "😀";
    sheet.SetText(2 + shift, 1, text);
  }
  sheet.SetText(7, 1, std::string(40000, 'x'));  // over the cell limit: cut to 32767
  Save(book, folder + "/long_texts.xls");
}

void Empty(const std::string& folder) {
  XlsWorkbook book;
  book.AddSheet();
  Save(book, folder + "/empty.xls");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xls_sample_tool <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  Styles(folder);
  Large(folder);
  LongTexts(folder);
  Empty(folder);
  return 0;
}
