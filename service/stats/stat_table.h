#pragma once
// The statistics table: one line per grouping key with its labels, one value
// column or one column per split value and a total column, and a total line.
// The row walk is shared by the renderings (text, HTML, Excel), each of which
// is a sink for the lines the walk produces.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/html.h"
#include "service/db/configured_formats.h"
#include "service/db/stat_data.h"

class QuillbookDbConnection;

// The heading of the value column (not split) or of the total column (split):
// "Time [h]", "Time (cost) [EUR]", "Expenses [EUR]", "Time & expenses [EUR]",
// the calculated field's name, "Total [h]" ...; not escaped.
std::string StatisticsTitle(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data);

// What a rendering receives from the row walk, in table order.
class StatTableSink {
 public:
  virtual ~StatTableSink() = default;
  // splitLabels is empty when the table is not split.
  virtual void Header(const std::vector<std::string>& splitLabels, const std::string& title) = 0;
  // A label line of grouping level `level` (groupLine: level < G - 1).
  virtual void Label(std::size_t level, bool groupLine, const std::string& label) = 0;
  // A period with no entries between two periods of the same outer group.
  virtual void Gap(const std::string& periodLabel) = 0;
  // The row's innermost key element is -1: it has no label of its own.
  virtual void UnlabelledRow() {}
  // The values of one result row; labelled is false when the walk wrote no
  // label line for it, unlabelledRow true when it called UnlabelledRow.
  virtual void Values(const StatSplitData& row, bool labelled, bool unlabelledRow) = 0;
  virtual void Total(const StatSplitData& columnTotals, double grandTotal) = 0;
};

// Upper bound of the gap lines of one table: a single entry with a mistyped
// year must not turn a day table into millions of empty lines.
constexpr std::size_t kMaxGapLines = 100000;

struct StatTableShape {
  bool split = false;
  std::size_t splitColumns = 0;  // n
  std::size_t levels = 0;        // G
  std::size_t ColumnCount() const { return split ? splitColumns + 2 : 2; }
};
StatTableShape TableShape(const StatData& data);

// Runs the table's walk into the sink, with the labels of the connection's
// caches (tables write week labels as "Sunday to Saturday").
void WalkStatisticsTable(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data,
                         StatTableSink& sink);

// The comma-separated text of the download "data.csv".
std::string StatisticsText(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data);
// The HTML table of the page (every text escaped); empty when no statistics
// were asked for.
Html StatisticsTableHtml(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data);
// "" for exactly "0", else the text.
std::string ZeroToBlank(const std::string& text);
// A table number: whole, rounded half away from zero, "." never written.
std::string StatNumberText(double value);
