// The statistics table's row walk and its text and HTML renderings.
#include "service/stats/stat_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "service/db/connection.h"
#include "service/stats/stat_labels.h"

// Renders a statistics record as comma-separated text or as an HTML table. Both renderings run the
// same walk, WalkStatisticsTable, which passes over the stored rows and reports to a
// StatTableSink. The sink gets the header first, then for each row its gaps and labels followed by
// its values, and the totals last. The sinks append to the caller's buffer and leave a line open
// until its cells arrive, so this order of calls matters.
std::string StatisticsTitle(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data) {
  std::string title = "Total";
  if (data.splitBy == StatCode::None) {
    if (data.spendingType == -1) {
      title = data.calcFieldId != 0 ? db.GetLogField(data.calcFieldId).name : "Time & expenses";
    } else if (data.spendingType == SpendingType::Time) {
      title = data.timeAsCost ? "Time (cost)" : "Time";
    } else if (data.spendingType == SpendingType::Cost) {
      title = "Expenses";
    }
  }
  // Hours win over the currency. Type -1 with calculated field 0 gives "Time & expenses" plus the
  // currency symbol, while another calculated field outside the hours case gets no unit.
  if (data.spendingType == SpendingType::Time && !data.timeAsCost) {
    title += " [h]";
  } else if (data.calcFieldId == 0) {
    title += " [" + formats.currencySymbol + "]";
  }
  return title;
}

// The walk and the renderers each derive the shape from the same record, so the column count of
// header, rows and totals agrees.
StatTableShape TableShape(const StatData& data) {
  StatTableShape shape;
  shape.split = data.splitBy != StatCode::None;
  shape.splitColumns = data.splitValues.size();
  shape.levels = data.groupings.size();
  return shape;
}

std::string StatNumberText(double value) {
  // A table holds hundreds of thousands of cells: whole numbers of a sane
  // size are written directly (the same halves away from zero).
  if (std::isfinite(value) && std::fabs(value) < 1e15) {
    const double rounded = std::round(value);
    if (rounded == 0) return "0";  // also a small negative value
    // Below 1e15 the rounded value has at most 16 digits and a sign, so to_chars cannot run out of
    // room, and the cast to long long cannot overflow.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(rounded)).ptr;
    return std::string(digits, end);
  }
  return FloatToDotFixed(value, 0);
}

// Works on the rounded text, so a value of 0.4 turns blank as well.
std::string ZeroToBlank(const std::string& text) { return text == "0" ? std::string() : text; }

// Relies on storage giving its rows in ascending key order: a label is written when a key part
// differs from the previous row, and gaps are counted upwards from the previous period.
void WalkStatisticsTable(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data,
                         StatTableSink& sink) {
  StatLabels labels(db, formats, data);
  const StatTableShape shape = TableShape(data);
  const std::size_t n = shape.splitColumns;
  const std::size_t G = shape.levels;

  std::vector<std::string> splitLabels;
  if (shape.split) {
    for (const std::int64_t value : data.splitValues) splitLabels.push_back(labels.Split(value));
  }
  // The labels raise before anything is written, so a failed table leaves no half.
  sink.Header(splitLabels, StatisticsTitle(db, formats, data));

  // Starts from zeros, so a record without rows still gets a total line.
  StatSplitData columnTotals;
  columnTotals.values.assign(n, 0.0);
  double grandTotal = 0;
  for (const auto& [key, row] : data.storage) {
    for (std::size_t c = 0; c < n; ++c) columnTotals.values[c] += row.GetValue(c);
    grandTotal += row.total;
  }

  // Stands for "no row yet". A first key part of -1 then counts as unchanged, which does no harm
  // because -1 never gets a label.
  std::vector<std::int64_t> previousKey(G, -1);
  std::int64_t previousPeriod = -1;
  // Not reset between rows, so kMaxGapLines bounds the gap lines of the whole table, not of one
  // gap.
  std::size_t gapLines = 0;
  for (const auto& [key, row] : data.storage) {
    db.ThrowIfInterrupted();
    bool changed = false, upperChanged = false, labelled = false, unlabelledRow = false;
    for (std::size_t i = 0; i < G && i < key.size(); ++i) {
      const std::int64_t k = key[i];
      if (k != previousKey[i]) {
        // Stays set for the deeper levels, so a new group repeats the labels below it. After key
        // (4, 9), key (5, 9) writes both 5 and 9.
        changed = true;
        if (i + 1 < G) upperChanged = true;
      }
      if (i + 1 == G && data.groupings[i] == StatCode::Period) {
        // Gaps are filled only within one upper group, since the last period of another group is
        // no neighbour. Periods 10 and then 13 give gap lines for 11 and 12, sent before the label
        // of 13 to keep the lines in order.
        if (!upperChanged && previousPeriod != -1) {
          for (std::int64_t m = previousPeriod + 1; m < k && gapLines < kMaxGapLines; ++m, ++gapLines)
            sink.Gap(labels.Period(m, WeekLabel::FirstToLast));
        }
        previousPeriod = k;
      }
      if (changed && k != -1) {
        sink.Label(i, i + 1 < G, labels.GroupKey(k, WeekLabel::FirstToLast, i));
        labelled = true;
      }
      // The row has no value at the last level and belongs to the group above, so the sink is told
      // to make room for cells without a label.
      if (k == -1 && i + 1 == G) {
        sink.UnlabelledRow();
        unlabelledRow = true;
      }
    }
    previousKey.assign(key.begin(), key.end());
    // Pads a short key with -1 and cuts a long one, which keeps previousKey[i] valid for each
    // level.
    previousKey.resize(G, -1);
    sink.Values(row, labelled, unlabelledRow);
  }
  sink.Total(columnTotals, grandTotal);
}

namespace {

std::string Quoted(const std::string& text) { return "\"" + CsvEscapeQuotes(text) + "\""; }

// Line breaks are written before a line, not after it, so values can be added to the line a label
// has opened.
class TextSink : public StatTableSink {
 public:
  TextSink(std::string& out, const StatTableShape& shape) : out_(out), shape_(shape) {}
  void Header(const std::vector<std::string>& splitLabels, const std::string& title) override {
    // The leading comma leaves an empty first cell above the row labels.
    for (const std::string& label : splitLabels) out_ += "," + Quoted(label);
    out_ += "," + Quoted(title);
  }
  // Each level starts its own line; when two levels change, the values follow the deeper label.
  void Label(std::size_t, bool, const std::string& label) override { out_ += "\r\n" + Quoted(label); }
  void Gap(const std::string& periodLabel) override {
    out_ += "\r\n" + Quoted(periodLabel);
    // The extra zero is for the total column: three split columns give four zeros.
    const std::size_t zeros = shape_.split ? shape_.splitColumns + 1 : 1;
    for (std::size_t i = 0; i < zeros; ++i) out_ += ",0";
  }
  // A row without a label of its own continues its group's label line; only
  // a row that wrote no label line at all starts one, with an empty label.
  void Values(const StatSplitData& row, bool labelled, bool) override {
    if (!labelled) out_ += "\r\n";
    WriteCells(row, row.total);
  }
  void Total(const StatSplitData& columnTotals, double grandTotal) override {
    out_ += "\r\n\r\nTotal";
    WriteCells(columnTotals, grandTotal);
  }

 private:
  void WriteCells(const StatSplitData& row, double total) {
    if (!shape_.split) {
      out_ += "," + StatNumberText(row.GetValue(0));
      return;
    }
    for (std::size_t c = 0; c < shape_.splitColumns; ++c) out_ += "," + StatNumberText(row.GetValue(c));
    out_ += "," + StatNumberText(total);
  }

  std::string& out_;
  StatTableShape shape_;
};

// The page's table. A five-year table has tens of thousands of lines: the
// markup repeated on every line is made once, and the table is written into
// one buffer reserved for it.
class HtmlSink : public StatTableSink {
 public:
  HtmlSink(Html& out, const StatTableShape& shape)
      : out_(out),
        shape_(shape),
        columnCount_(Html::Number(static_cast<std::int64_t>(shape.ColumnCount()))),
        cell_(Html::Literal("<td>")),
        totalCell_(Html::Literal("<td class=\"tot\">")),
        emptyLabel_(Html::Literal("<tr><td>")) {
    const std::size_t labelled = std::max<std::size_t>(shape.levels, 1);
    for (std::size_t level = 0; level < labelled; ++level) {
      const Html start = Html::Literal("<tr><td class=\"l i") + Html::Number(static_cast<std::int64_t>(level));
      // The start text leaves the class attribute open, so each variant can finish it: level 1
      // becomes class "l i1" for a label line and "l i1 grp" for a group line.
      labelStart_.push_back(start + Html::Literal("\">"));
      groupStart_.push_back(start + Html::Literal(" grp\" colspan=\"") + columnCount_ + Html::Literal("\">"));
    }
  }
  void Header(const std::vector<std::string>& splitLabels, const std::string& title) override {
    out_ += Html::Literal("<table class=\"stattable\"><tr class=\"hdr\">\r\n<td class=\"l hdr\">");
    for (const std::string& label : splitLabels) out_ += Html::Literal("<td class=\"l ph hdr\">") + Html::Text(label);
    out_ += Html::Literal("<td class=\"hdr\">") + Html::Text(title) + Html::Literal("</td></tr>");
  }
  // Cells and rows are left without end tags, as HTML lets the next cell, row or table end close
  // them. The row therefore stays open for the values.
  void Label(std::size_t level, bool groupLine, const std::string& label) override {
    out_ += (groupLine ? groupStart_ : labelStart_)[level];
    out_ += Html::Text(label);
  }
  void Gap(const std::string& periodLabel) override {
    // The walk sends gaps from the last grouping level only, so there is at least one level here.
    out_ += labelStart_[shape_.levels - 1];
    out_ += Html::Text(periodLabel);
    if (!shape_.split) {
      out_ += cell_;
      out_ += Html::Literal("0");
      return;
    }
    // Split cells stay blank and only the total shows 0, the same look WriteCells gives a row of
    // zeros.
    for (std::size_t c = 0; c < shape_.splitColumns; ++c) out_ += cell_;
    out_ += totalCell_;
    out_ += Html::Literal("0");
  }
  // A group line spans all columns and has no room for values, so they need a new row with an
  // empty label cell.
  void UnlabelledRow() override { out_ += emptyLabel_; }
  void Values(const StatSplitData& row, bool labelled, bool unlabelledRow) override {
    // Without any grouping level the one row still needs a row of its own.
    if (!labelled && !unlabelledRow) out_ += emptyLabel_;
    WriteCells(row, row.total);
  }
  void Total(const StatSplitData& columnTotals, double grandTotal) override {
    // An empty row across the table sets the totals apart.
    out_ += Html::Literal("<tr><td colspan=\"") + columnCount_ + Html::Literal("\">");
    out_ += Html::Literal("<tr><td class=\"l grp\">Total");
    WriteCells(columnTotals, grandTotal);
    out_ += Html::Literal("</table>\r\n");
  }

  // About what a table of this shape and number of rows takes: a label line
  // and the cells of each row. Room that is never written is never touched.
  static std::size_t EstimatedBytes(const StatTableShape& shape, std::size_t rows) {
    // For example, 100 rows of 3 columns give 1024 + 100 * 96 = 10624 bytes.
    return 1024 + rows * (48 + 16 * shape.ColumnCount());
  }

 private:
  void WriteCells(const StatSplitData& row, double total) {
    if (!shape_.split) {
      out_ += cell_;
      out_ += Html::Text(StatNumberText(row.GetValue(0)));
      return;
    }
    for (std::size_t c = 0; c < shape_.splitColumns; ++c) {
      out_ += cell_;
      out_ += Html::Text(ZeroToBlank(StatNumberText(row.GetValue(c))));
    }
    out_ += totalCell_;
    out_ += Html::Text(StatNumberText(total));
  }

  Html& out_;
  StatTableShape shape_;
  const Html columnCount_;
  const Html cell_;
  const Html totalCell_;
  const Html emptyLabel_;
  std::vector<Html> labelStart_;  // per level: a label line
  std::vector<Html> groupStart_;  // per level: a group line spanning the row
};

}  // namespace

std::string StatisticsText(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data) {
  std::string text;
  // Ends its own line, because the header that follows starts without a line break.
  if (data.dataLeftOut) text += "Warning: Data is left out because of lack of permission\r\n";
  TextSink sink(text, TableShape(data));
  WalkStatisticsTable(db, formats, data, sink);
  return text;
}

Html StatisticsTableHtml(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data) {
  Html html;
  // Without a calculated field the table page runs no query, so this returns before any label is
  // looked up.
  if (data.calcFieldId == -1) return html;
  const StatTableShape shape = TableShape(data);
  html.Reserve(HtmlSink::EstimatedBytes(shape, data.storage.size()));
  HtmlSink sink(html, shape);
  WalkStatisticsTable(db, formats, data, sink);
  return html;
}
