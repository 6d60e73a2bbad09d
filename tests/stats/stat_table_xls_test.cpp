// The statistics workbook read back by a real reader (Debian's python3-xlrd):
// cells, whole numbers, header, indents and bold totals over the fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/xls/xls_writer.h"
#include "service/stats/stat_table_xls.h"
#include "tests/stats/stats_fixture.h"

namespace {

// One line per cell that holds something: "row,column|value|b|points|indent"
// (1-based like the sheet), "b" for bold; then the header's colours.
constexpr const char* kDumpScript = R"(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
sheet = book.sheet_by_index(0)
for r in range(sheet.nrows):
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_EMPTY:
            continue
        xf = book.xf_list[cell.xf_index]
        font = book.font_list[xf.font_index]
        value = cell.value
        if cell.ctype == xlrd.XL_CELL_NUMBER:
            value = repr(value)
        print("%d,%d|%s|%s|%g|%d" % (r + 1, c + 1, value, "b" if font.bold else "", font.height / 20.0,
                                     xf.alignment.indent_level))
xf = book.xf_list[sheet.cell(1, 1).xf_index]
print("header", book.colour_map[book.font_list[xf.font_index].colour_index],
      book.colour_map[xf.background.pattern_colour_index])
print("width", sheet.colinfo_map[1].width)
)";

// Writes the workbook and a small Python script into the test directory, runs the script and
// returns its output, so the tests compare plain lines instead of file bytes. The requests come
// from the fixture's query, except in the column limit test, which fills the data by hand. Row 1
// and column 1 stay free for the warning, so the table starts at cell 2,2.
class StatTableXlsTest : public StatsFixture {
 protected:
  std::string Dump(const StatData& data) {
    const std::string book = dir.path() + "stats.xls", script = dir.path() + "dump.py";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Python opens it.
    std::ofstream(book, std::ios::binary) << StatisticsTableXls(*connection, Formats(), data);
    std::ofstream(script) << kDumpScript;
    // Error output joins the normal output, so a Python traceback shows up in the failure message
    // below.
    FILE* pipe = popen(("/usr/bin/python3 " + script + " " + book + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reads to the end of the output before pclose, so the script is never cut off while still
    // writing.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << out;
    return out;
  }
};

// Row 7 is the empty line before the total and is therefore not listed. Headings and the total
// label are bold at 12 points; A1, on the last level, is plain at 10 points with indent 1. The
// width 3840 is in 1/256 of a character, which makes 15 characters.
TEST_F(StatTableXlsTest, ProjectLevelsWithoutSplit) {
  StatData data = Request(3, {0, 0});
  Query(data);
  // The root project's own hour stands on a row of its own; A's own hours
  // on A's group row; 1.5 h and 11.5 h round up.
  EXPECT_EQ(Dump(data),
            "2,2||b|10|0\n"
            "2,3|Time [h]|b|10|0\n"
            "3,3|1.0||10|0\n"
            "4,2|A|b|12|0\n"
            "4,3|6.0||10|0\n"
            "5,2|A1||10|1\n"
            "5,3|3.0||10|0\n"
            "6,2|B <b>|b|12|0\n"
            "6,3|2.0||10|0\n"
            "8,2|Total|b|12|0\n"
            "8,3|12.0||10|0\n"
            "header (255, 255, 255) (0, 0, 128)\n"
            "width 3840\n");
}

// Cells hold the rounded number itself: 22.5 is stored as 23.0. A split cell without entries is
// stored as 0.0, unlike the blank cell in the HTML.
TEST_F(StatTableXlsTest, SplitByUserWithCostsAndWarning) {
  StatData data = Request(3, {-3}, StatCode::User);
  data.spendingType = -1;
  Query(data);
  data.dataLeftOut = true;
  const std::string dump = Dump(data);
  // Drops the colour and width lines, which the test above compares.
  EXPECT_EQ(dump.substr(0, dump.find("header")),
            "1,1|Warning: Data is left out because of lack of permission||10|0\n"
            "2,2||b|10|0\n"
            "2,3|Ann|b|10|0\n"
            "2,4|Carol \"C\", Jr|b|10|0\n"
            "2,5|Total [EUR]|b|10|0\n"
            "3,2|2010-01||10|0\n"
            "3,3|70.0||10|0\n"
            "3,4|90.0||10|0\n"
            "3,5|160.0|b|10|0\n"
            "4,2|2010-02||10|0\n"
            "4,3|23.0||10|0\n"
            "4,4|0.0||10|0\n"
            "4,5|23.0|b|10|0\n"
            "6,2|Total|b|12|0\n"
            "6,3|93.0||10|0\n"
            "6,4|90.0||10|0\n"
            "6,5|183.0|b|10|0\n");
}

TEST_F(StatTableXlsTest, TooManyColumnsFailAsAWhole) {
  StatData data = Request(3, {-3}, StatCode::User);
  data.hasData = true;
  // The empty first column, the labels, 254 users and the total need 257 columns, and an .xls
  // sheet has 256. With one user fewer the table just fits.
  for (std::int64_t user = 1000; user < 1254; ++user) data.splitValues.push_back(user);  // 254: one too many
  // 24120 = 2010 x 12, which is January 2010.
  data.storage[{24120}].Add(0, 1);
  EXPECT_THROW(StatisticsTableXls(*connection, Formats(), data), XlsRangeError);
  data.splitValues.pop_back();
  EXPECT_NO_THROW(StatisticsTableXls(*connection, Formats(), data));
}

}  // namespace
