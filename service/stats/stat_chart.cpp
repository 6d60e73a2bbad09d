// The statistics chart, drawn with cairo and its texts laid out with pango.
// Every size below is in pixels of the 700 x 480 image; the font is asked
// for as "Arial" (Liberation Sans on our installations, with the same widths).
#include "service/stats/stat_chart.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/numbers.h"
#include "service/stats/stat_labels.h"

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 480;
constexpr double kMargin = 20;
constexpr double kLegendGap = 10;
constexpr double kLegendBox = 15;
constexpr double kLegendTextOffset = 20;
constexpr double kLegendLineStep = 18;
constexpr int kLegendTextMax = 120;
// Row labels are cut like the legend's: a long name must not squeeze the
// plot to nothing.
constexpr int kGroupLabelMax = 150;
constexpr double kTick = 5;
constexpr double kTickGap = 3;
// The least distance between neighbouring row labels, and between ticks, which are thinned by the
// same rule.
constexpr double kLabelSpacing = 13;
constexpr int kMaxSeries = 14;
// Series with a colour of their own when there are too many; it is also the palette index that
// "Other" gets. 20 split values give 13 series and 7 summed into "Other", while exactly 14 are all
// shown.
constexpr int kOtherSeries = 13;
constexpr double kFillAlpha = 0.6;
constexpr int kColumnShade = -30;
// cairo keeps coordinates in fixed point: a column of an absurd total is cut
// far outside the image instead of overflowing it.
constexpr double kMaxColumnPixels = 100000;

// One colour per legend entry, in legend order; ChartColor wraps by kMaxSeries, so the table must
// hold that many.
constexpr std::uint32_t kPalette[kMaxSeries] = {0x0000FF, 0xFF0000, 0x00DD00, 0xFF00FF, 0xEEEE00, 0x00DDDD, 0xFF9D08,
                                                0xCCCCCC, 0x000088, 0xAA0000, 0x008800, 0xAAAA00, 0xAA5500, 0x888888};

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using FontPtr = std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)>;
// A deleter type without state lets layout_ be built from the bare pointer, while the other owners
// are handed their release function.
struct LayoutRelease {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutRelease>;

void SetColor(cairo_t* cr, std::uint32_t color, double alpha) {
  cairo_set_source_rgba(cr, RedFraction(color), GreenFraction(color), BlueFraction(color), alpha);
}

// Names are stored bytes; pango wants valid UTF-8.
std::string ValidUtf8(const std::string& text) {
  // Returns a newly allocated string that must go back through g_free, hence the copy before it is
  // released.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// Measures and draws through one shared layout, so a width limit stays in force until the next
// Limit call: whoever sets one lifts it with Limit(0) afterwards. The cairo context is only
// borrowed and must outlive this object.
class ChartText {
 public:
  explicit ChartText(cairo_t* cr)
      : cr_(cr), layout_(pango_cairo_create_layout(cr)), font_(pango_font_description_new(), pango_font_description_free) {
    pango_font_description_set_family(font_.get(), "Arial");
    // An absolute size is in device units, here pixels, so the text does not depend on a
    // resolution setting.
    pango_font_description_set_absolute_size(font_.get(), 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout_.get(), font_.get());
  }
  // Texts longer than maxPixels end in an ellipsis; 0 lifts the limit.
  void Limit(int maxPixels) {
    pango_layout_set_ellipsize(layout_.get(), maxPixels > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    // Pango needs a width before it can shorten a text; -1 removes it. The height of -1 below
    // allows one line per paragraph before the ellipsis.
    pango_layout_set_width(layout_.get(), maxPixels > 0 ? maxPixels * PANGO_SCALE : -1);
    pango_layout_set_height(layout_.get(), -1);
  }
  void Measure(const std::string& text, int& width, int& height) {
    pango_layout_set_text(layout_.get(), text.c_str(), -1);
    pango_layout_get_pixel_size(layout_.get(), &width, &height);
  }
  int Width(const std::string& text) {
    int width = 0, height = 0;
    Measure(text, width, height);
    return width;
  }
  // The text with its top-left corner at the current point.
  void Show(const std::string& text) {
    // The text is set again here, so Show does not depend on what was measured last.
    pango_layout_set_text(layout_.get(), text.c_str(), -1);
    pango_cairo_show_layout(cr_, layout_.get());
  }

 private:
  cairo_t* cr_;
  LayoutPtr layout_;
  FontPtr font_;
};

// Cairo hands the PNG over in pieces, one call each; closure is the string that collects them in
// order.
cairo_status_t AppendPngBytes(void* closure, const unsigned char* bytes, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
  return CAIRO_STATUS_SUCCESS;
}

void DrawFrame(cairo_t* cr) {
  // With radius 10 around 10.5 the outline runs from 0.5 to 699.5 across and from 0.5 to 479.5
  // down, along pixel centres. The four arcs go clockwise, and cairo joins them with straight
  // sides.
  const double r = 10, c = 10.5;
  cairo_new_sub_path(cr);
  cairo_arc(cr, c, c, r, M_PI, 3 * M_PI / 2);
  cairo_arc(cr, kWidth - c, c, r, 3 * M_PI / 2, 2 * M_PI);
  cairo_arc(cr, kWidth - c, kHeight - c, r, 0, M_PI / 2);
  cairo_arc(cr, c, kHeight - c, r, M_PI / 2, M_PI);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Keeps the path, so that the same outline can be stroked after the fill.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
}

void Line(cairo_t* cr, double x1, double y1, double x2, double y2) {
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

// A value-axis label: a whole number while it can be written as one.
std::string AxisLabel(double value) {
  return std::fabs(value) < 1e15 ? FloatToDotFixed(value, 0) : FloatToDotGeneral(value);
}

// What the drawing needs of the record, with every label already looked up.
struct ChartModel {
  bool empty = true;
  bool split = false;
  bool byPeriod = false;
  // These point into the storage of the StatData, which must stay alive and unchanged as long as
  // the model is used.
  std::vector<const StatSplitData*> rows;
  std::vector<std::int64_t> keys;          // first key element per row
  std::vector<std::string> rowLabels;      // per row
  // For each legend place the split column it shows; "Other" has a label but no entry here, which
  // is how DrawColumns recognises it.
  std::vector<std::size_t> series;         // picked split columns, in legend order
  std::vector<bool> picked;                // per split column
  bool other = false;
  std::vector<std::string> legendLabels;   // per legend entry
  double largest = 0;
  // Places along the axis: one per row, or for periods one per period from the first to the last,
  // empty ones included.
  std::int64_t slots = 0;
};

// Gathers rows, labels and the series choice in one pass, so that drawing needs no database.
// Without rows, or with rows that have no key, the model stays empty and just the frame is drawn.
ChartModel BuildModel(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data) {
  ChartModel model;
  if (!data.hasData || data.storage.empty() || data.storage.begin()->first.empty()) return model;
  model.empty = false;
  model.split = data.splitBy != StatCode::None;
  model.byPeriod = !data.groupings.empty() && data.groupings[0] == StatCode::Period;
  StatLabels labels(db, formats, data);

  const std::size_t n = data.splitValues.size();
  std::vector<double> sums(n, 0.0);
  bool first = true;
  for (const auto& [key, row] : data.storage) {
    model.rows.push_back(&row);
    model.keys.push_back(key[0]);
    model.rowLabels.push_back(ValidUtf8(labels.GroupKey(key[0], WeekLabel::Monday, 0)));
    for (std::size_t j = 0; j < n; ++j) sums[j] += row.GetValue(j);
    // A total that is not a number would stall the axis: it is left out.
    if (std::isfinite(row.total) && (first || row.total > model.largest)) {
      // The first finite total is taken whatever its sign: totals of -5 and -3 give -3 rather than
      // the starting 0.
      model.largest = row.total;
      first = false;
    }
  }
  // Needs the rows in ascending key order: period keys 10, 12 and 15 span 15 - 10 + 1 = 6 slots,
  // three of them empty.
  model.slots = model.byPeriod ? model.keys.back() - model.keys.front() + 1 : static_cast<std::int64_t>(model.rows.size());

  if (model.split) {
    model.other = n > static_cast<std::size_t>(kMaxSeries);
    const std::size_t pickCount = model.other ? kOtherSeries : n;
    model.picked.assign(n, false);
    // Picks the largest remaining column sum each time, so the legend runs from large to small.
    // The strict comparison lets the earlier column win a tie: sums 5, 9, 9 give the order 1, 2,
    // 0. pickCount is at most n, so an unpicked column is always left to find.
    for (std::size_t p = 0; p < pickCount; ++p) {
      std::size_t best = n;
      for (std::size_t j = 0; j < n; ++j) {
        if (model.picked[j]) continue;
        if (best == n || sums[j] > sums[best]) best = j;
      }
      model.picked[best] = true;
      model.series.push_back(best);
      model.legendLabels.push_back(ValidUtf8(labels.Split(data.splitValues[best])));
    }
    if (model.other) model.legendLabels.push_back("Other");
  }
  return model;
}

// Where the parts of the chart go, once the labels are measured.
struct PlotArea {
  double left = 0, top = 0, right = 0, bottom = 0;
  double groupLabelWidth = 0;  // the widest row label (cut at kGroupLabelMax)
  double valueLabelWidth = 0;  // the widest value-axis label
  double slots = 1;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  // The middle of a slot counted from 0: between left 100 and right 600 with 5 slots, slot 0 lies
  // at 150 and slot 4 at 550.
  double SlotCentre(std::int64_t slot) const { return left + (static_cast<double>(slot) + 0.5) * Width() / slots; }
};

double GridY(const PlotArea& area, const ChartScale& scale, std::int64_t i) {
  return area.bottom - area.Height() * static_cast<double>(i) / static_cast<double>(scale.steps);
}

// The legend in the top-right corner, one coloured box and label per series,
// as many as fit; returns the width it takes (0 without split columns).
double DrawLegend(cairo_t* cr, ChartText& text, const ChartModel& model) {
  if (!model.split) return 0;
  int widest = 0;
  for (const std::string& label : model.legendLabels) widest = std::max(widest, text.Width(label));
  // The labels were measured without a limit, so the cap is applied here; the limit set next makes
  // the drawn text fit that width.
  const double legendWidth = std::min(widest, kLegendTextMax) + kLegendTextOffset;
  text.Limit(kLegendTextMax);
  const double x = kWidth - kLegendGap - legendWidth;
  double y = kMargin;
  for (std::size_t k = 0; k < model.legendLabels.size(); ++k) {
    SetColor(cr, ChartColor(static_cast<int>(k)), kFillAlpha);
    cairo_rectangle(cr, x, y, kLegendBox, kLegendBox);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x + kLegendTextOffset, y);
    text.Show(model.legendLabels[k] + " ");
    y += kLegendLineStep;
    // With 14 labels y ends at 20 + 14 x 18 = 272, below the bound of 442; the check matters once
    // there are more entries or wider steps.
    if (y > kHeight - kMargin - kLegendLineStep) break;
  }
  text.Limit(0);
  return legendWidth;
}

// The plot is what the row labels below it, the value labels left of it and
// the legend right of it leave of the image.
PlotArea MeasurePlotArea(ChartText& text, const ChartModel& model, const ChartScale& scale, double legendWidth) {
  PlotArea area;
  // Must be the limit that DrawRowLabels uses, or the measured widths would not match the drawn
  // labels.
  text.Limit(kGroupLabelMax);
  int groupLabelWidth = 0;
  for (const std::string& label : model.rowLabels) groupLabelWidth = std::max(groupLabelWidth, text.Width(label));
  text.Limit(0);
  int valueLabelWidth = 0;
  for (std::int64_t i = 0; i <= scale.steps; ++i)
    valueLabelWidth = std::max(valueLabelWidth, text.Width(AxisLabel(static_cast<double>(i) * scale.step)));
  area.groupLabelWidth = groupLabelWidth;
  area.valueLabelWidth = valueLabelWidth;
  // Value labels 30 pixels wide put the left edge at 30 + 5 + 3 + 20 = 58.
  area.left = valueLabelWidth + kTick + kTickGap + kMargin;
  area.top = kMargin;
  // The legend starts kLegendGap from the image's edge and the plot ends kMargin before the same
  // width, which leaves 10 pixels between them.
  area.right = kWidth - kMargin - legendWidth;
  area.bottom = kHeight - kMargin - (groupLabelWidth + kTick + kTickGap);
  area.slots = static_cast<double>(model.slots);
  return area;
}

// Row labels, reading upwards under their slots, where there is room; a
// period chart labels its empty periods too.
void DrawRowLabels(cairo_t* cr, ChartText& text, const ChartModel& model, const PlotArea& area,
                   const StatData& data, const DisplayFormats& formats) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  text.Limit(kGroupLabelMax);
  double lastLabel = 0;
  auto drawRowLabel = [&](double x, const std::string& label) {
    // A label too close to the last drawn one is dropped; lastLabel moves only when a label is
    // drawn.
    if (x - lastLabel < kLabelSpacing) return;
    int w = 0, h = 0;
    text.Measure(label + " ", w, h);
    lastLabel = x;
    cairo_save(cr);
    // Turned text runs upwards from its starting point, so adding w makes each label end at the
    // same height, 8 pixels under the plot, whatever its length. Half the text height to the left
    // centres it on the slot.
    cairo_move_to(cr, x - h / 2, kHeight - kMargin - area.groupLabelWidth + w);
    cairo_rotate(cr, -M_PI / 2);
    text.Show(label + " ");
    cairo_restore(cr);
  };
  if (model.byPeriod) {
    std::size_t row = 0;
    // Walks the periods and the rows side by side, which relies on ascending keys.
    for (std::int64_t v = model.keys.front(); v <= model.keys.back(); ++v) {
      const bool hasRow = row < model.keys.size() && model.keys[row] == v;
      const double x = area.SlotCentre(v - model.keys.front());
      // The same test as in drawRowLabel, made earlier so that no period label is built only to be
      // dropped.
      if (x - lastLabel >= kLabelSpacing)
        drawRowLabel(x, hasRow ? model.rowLabels[row] : ValidUtf8(PeriodLabel(data, v, WeekLabel::Monday, formats)));
      // Moves on even when the label was left out, otherwise the later rows would no longer meet
      // their period.
      if (hasRow) ++row;
    }
  } else {
    for (std::size_t i = 0; i < model.rows.size(); ++i)
      drawRowLabel(area.SlotCentre(static_cast<std::int64_t>(i)), model.rowLabels[i]);
  }
  text.Limit(0);
}

// Value labels, right-aligned on their grid lines.
void DrawValueLabels(cairo_t* cr, ChartText& text, const PlotArea& area, const ChartScale& scale) {
  for (std::int64_t i = 0; i <= scale.steps; ++i) {
    const std::string label = AxisLabel(static_cast<double>(i) * scale.step);
    int w = 0, h = 0;
    text.Measure(label, w, h);
    // Subtracting w lines the labels up at their right edge, and half the height centres them on
    // the grid line.
    cairo_move_to(cr, kMargin + area.valueLabelWidth - w, GridY(area, scale, i) - h / 2);
    text.Show(label + " ");
  }
}

void DrawTicks(cairo_t* cr, const ChartModel& model, const PlotArea& area, const ChartScale& scale) {
  double lastTick = 0;
  for (std::int64_t i = 0; i < model.slots; ++i) {
    const double x = area.SlotCentre(i);
    // The same spacing and starting value as for the row labels, so ticks stand where labels do:
    // slots 5 pixels apart get a tick at every third, 15 pixels on.
    if (x - lastTick < kLabelSpacing) continue;
    lastTick = x;
    Line(cr, x, area.bottom, x, area.bottom + kTick);
  }
  for (std::int64_t i = 0; i <= scale.steps; ++i)
    Line(cr, area.left, GridY(area, scale, i), area.left - kTick, GridY(area, scale, i));
}

// The white fill covers what lies beneath, so this has to run before DrawColumns; the grid then
// shows through the translucent columns.
void DrawPlotAndGrid(cairo_t* cr, const PlotArea& area, const ChartScale& scale) {
  cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
  for (std::int64_t i = 1; i < scale.steps; ++i)
    Line(cr, area.left, GridY(area, scale, i), area.right, GridY(area, scale, i));
}

// Columns, stacked by series from the bottom; the series left out of the
// legend are summed into "Other".
void DrawColumns(cairo_t* cr, const ChartModel& model, const PlotArea& area, const ChartScale& scale) {
  const double axisTop = scale.step * static_cast<double>(scale.steps);
  const double height = area.Height();
  // A column takes 80 percent of its slot, but at most a quarter of the plot's height: 600 by 400
  // pixels with 3 slots would give a half width of 80, which is cut to 50.
  double halfWidth = 0.4 * area.Width() / area.slots;
  if (height * 0.125 < halfWidth) halfWidth = height * 0.125;
  // Draws one piece upwards from base and returns its signed height, so the caller can stack the
  // next: value 5 on an axis up to 10 in a plot 400 high gives 200. A negative value is drawn
  // downwards.
  auto segment = [&](double x, double base, double value, int series) -> double {
    double h = height * value / axisTop;
    // Tested before the clamp, which would let a NaN through; such a piece is not drawn and does
    // not move the stack.
    if (!std::isfinite(h)) return 0;
    h = std::clamp(h, -kMaxColumnPixels, kMaxColumnPixels);
    // Columns are a shade darker than their legend boxes, which use the plain palette colour at
    // the same opacity.
    SetColor(cr, ShadeColor(ChartColor(series), kColumnShade), kFillAlpha);
    cairo_rectangle(cr, x - halfWidth, base, 2 * halfWidth, -h);
    cairo_fill(cr);
    return h;
  };
  for (std::size_t r = 0; r < model.rows.size(); ++r) {
    const StatSplitData& row = *model.rows[r];
    const std::int64_t slot = model.byPeriod ? model.keys[r] - model.keys.front() : static_cast<std::int64_t>(r);
    const double x = area.SlotCentre(slot);
    if (!model.split) {
      segment(x, area.bottom, row.total, 0);
      continue;
    }
    double base = area.bottom;
    // Follows the legend order, so k is also the colour index; the place past the picked series is
    // "Other" and sums every column not picked.
    for (std::size_t k = 0; k < model.legendLabels.size(); ++k) {
      double value = 0;
      if (k < model.series.size()) {
        value = row.GetValue(model.series[k]);
      } else {
        for (std::size_t j = 0; j < model.picked.size(); ++j)
          if (!model.picked[j]) value += row.GetValue(j);
      }
      if (value != 0) base -= segment(x, base, value, static_cast<int>(k));
    }
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
}

// The order matters: the legend's width is needed to measure the plot, and the measured plot
// places all the rest. DrawRowLabels leaves black as the colour, which the value labels and ticks
// then use.
void DrawChart(cairo_t* cr, const StatData& data, const DisplayFormats& formats, const ChartModel& model) {
  const ChartScale scale = ChartScaleFor(model.largest);
  ChartText text(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  const double legendWidth = DrawLegend(cr, text, model);
  const PlotArea area = MeasurePlotArea(text, model, scale, legendWidth);
  DrawRowLabels(cr, text, model, area, data, formats);
  DrawValueLabels(cr, text, area, scale);
  DrawTicks(cr, model, area, scale);
  DrawPlotAndGrid(cr, area, scale);
  DrawColumns(cr, model, area, scale);
}

}  // namespace

int ChartColorCount() { return kMaxSeries; }
// The second modulo brings negative indexes into range as well: -1 gives 13 and 14 gives 0.
std::uint32_t ChartColor(int index) { return kPalette[((index % kMaxSeries) + kMaxSeries) % kMaxSeries]; }
int RedOf(std::uint32_t color) { return static_cast<int>((color >> 16) & 0xFF); }
int GreenOf(std::uint32_t color) { return static_cast<int>((color >> 8) & 0xFF); }
int BlueOf(std::uint32_t color) { return static_cast<int>(color & 0xFF); }
double RedFraction(std::uint32_t color) { return RedOf(color) / 255.0; }
double GreenFraction(std::uint32_t color) { return GreenOf(color) / 255.0; }
double BlueFraction(std::uint32_t color) { return BlueOf(color) / 255.0; }
// Nothing is masked here, so each part must be 0 to 255 or it spills into its neighbour;
// ShadeColor clamps for that reason.
std::uint32_t MakeRgb(int red, int green, int blue) {
  return static_cast<std::uint32_t>(red) * 65536 + static_cast<std::uint32_t>(green) * 256 + static_cast<std::uint32_t>(blue);
}
// Shifts each part by delta and stops at 0 and 255: 0x00DD00 with -30 becomes 0x00BF00, as 221 -
// 30 is 191.
std::uint32_t ShadeColor(std::uint32_t color, int delta) {
  auto shade = [delta](int component) { return std::clamp(component + delta, 0, 255); };
  return MakeRgb(shade(RedOf(color)), shade(GreenOf(color)), shade(BlueOf(color)));
}

ChartScale ChartScaleFor(double largestTotal) {
  ChartScale scale;
  // Without a positive finite total there is nothing to scale to, so the default scale is
  // returned.
  if (!std::isfinite(largestTotal) || largestTotal <= 0) return scale;
  // The largest finite double needs 10^307 x 2: the search always ends.
  for (int e = 0; e <= 308; ++e) {
    // Tries steps 1, 2, 5, 10, 20 and so on and takes the first that needs at most 15. For 37
    // these need 38, 19 and 8 steps, so the axis gets 8 steps of 5 and ends at 40.
    for (const double multiplier : {1.0, 2.0, 5.0}) {
      const double step = std::pow(10.0, e) * multiplier;
      // The extra tenth of a step keeps the largest column off the top edge: 40 in steps of 5
      // gives 8.1 and thus 9 steps, up to 45.
      const double steps = std::ceil(largestTotal / step + 0.1);
      if (steps <= 15) {
        scale.step = step;
        scale.steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(steps));
        return scale;
      }
    }
  }
  return scale;
}

std::string StatisticsChartPng(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data) {
  const ChartModel model = BuildModel(db, formats, data);
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), cairo_surface_destroy);
  std::string png;
  {
    // The context lives in its own block, so that it is released before the surface is encoded.
    ContextPtr cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    DrawFrame(cr.get());
    if (!model.empty) DrawChart(cr.get(), data, formats, model);
  }
  cairo_surface_write_to_png_stream(surface.get(), AppendPngBytes, &png);
  return png;
}
