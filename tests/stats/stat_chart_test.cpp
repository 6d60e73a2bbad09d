// The statistics chart decoded back from its PNG: size, frame, columns where
// the data is, stacked series with "Other", ellipsized labels, and totals
// that must neither hang nor crash the drawing.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "service/stats/stat_chart.h"
#include "tests/stats/stats_fixture.h"

namespace {

struct Rgb {
  int a, r, g, b;
};

// The decoded image with its pixels (cairo ARGB32, premultiplied).
class Png {
 public:
  explicit Png(const std::string& bytes) : bytes_(bytes) {
    surface_.reset(cairo_image_surface_create_from_png_stream(Read, this));
    cairo_surface_flush(surface_.get());
  }
  bool Ok() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int Width() const { return cairo_image_surface_get_width(surface_.get()); }
  int Height() const { return cairo_image_surface_get_height(surface_.get()); }
  Rgb At(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    const std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
            static_cast<int>(p & 255)};
  }
  bool Is(int x, int y, int r, int g, int b, int tolerance = 3) const {
    const Rgb p = At(x, y);
    return p.a == 255 && std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
           std::abs(p.b - b) <= tolerance;
  }
  bool Dark(int x, int y) const {
    const Rgb p = At(x, y);
    return p.a > 0 && p.r < 128 && p.g < 128 && p.b < 128;
  }
  // Pixels of the colour in each image column.
  std::vector<int> CountPerColumn(int r, int g, int b) const {
    std::vector<int> counts(Width(), 0);
    for (int x = 0; x < Width(); ++x)
      for (int y = 0; y < Height(); ++y)
        if (Is(x, y, r, g, b)) ++counts[x];
    return counts;
  }

 private:
  static cairo_status_t Read(void* closure, unsigned char* out, unsigned int length) {
    Png* self = static_cast<Png*>(closure);
    if (self->offset_ + length > self->bytes_.size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, self->bytes_.data() + self->offset_, length);
    self->offset_ += length;
    return CAIRO_STATUS_SUCCESS;
  }
  std::string bytes_;
  std::size_t offset_ = 0;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_{nullptr, cairo_surface_destroy};
};

// Runs of image columns where count > 0: (first x, last x, largest count).
struct ColumnRun {
  int first, last, height;
  double Centre() const { return (first + last) / 2.0; }
};
std::vector<ColumnRun> Runs(const std::vector<int>& counts) {
  std::vector<ColumnRun> runs;
  for (int x = 0; x < static_cast<int>(counts.size()); ++x) {
    if (counts[x] == 0) continue;
    if (runs.empty() || runs.back().last != x - 1) runs.push_back({x, x, 0});
    runs.back().last = x;
    runs.back().height = std::max(runs.back().height, counts[x]);
  }
  return runs;
}

// A palette colour at alpha 0.6 over white.
int OverWhite(int component) { return static_cast<int>(std::lround(component * 0.6 + 255 * 0.4)); }
constexpr int kColumnBlue[3] = {102, 102, 237};  // 0000E1 over white

class StatChartTest : public StatsFixture {
 protected:
  Png Draw(const StatData& data) {
    Png png(StatisticsChartPng(*connection, Formats(), data));
    EXPECT_TRUE(png.Ok());
    EXPECT_EQ(png.Width(), 700);
    EXPECT_EQ(png.Height(), 480);
    return png;
  }
  // n projects below the root, cached.
  std::vector<std::int64_t> Projects(int n, const std::string& prefix = "P") {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(AddProject(prefix + std::to_string(i), 1));
    connection->LoadProjects(false);
    return ids;
  }
  static StatData Hand(std::vector<std::int64_t> groupings, std::int64_t splitBy) {
    StatData data = Request(3, std::move(groupings), splitBy);
    data.hasData = true;
    return data;
  }
};

TEST_F(StatChartTest, WithoutDataOnlyTheFrame) {
  StatData data = Request(3, {-3});
  const Png png = Draw(data);
  EXPECT_EQ(png.At(0, 0).a, 0);      // outside the rounded corner
  EXPECT_EQ(png.At(699, 479).a, 0);
  EXPECT_TRUE(png.Is(350, 240, 255, 255, 255, 0));
  EXPECT_TRUE(png.Is(30, 30, 255, 255, 255, 0));
  // Queried but without a grouping level: the frame too.
  StatData ungrouped = Request(3, {});
  Query(ungrouped);
  const Png frame = Draw(ungrouped);
  for (int x = 20; x < 680; x += 7) EXPECT_TRUE(frame.Is(x, 240, 255, 255, 255, 0)) << x;
}

TEST_F(StatChartTest, ColumnsStandInTheirPeriodsSlots) {
  // Months: January 10 h, February 1.5 h, axis 0 to 11.
  StatData months = Request(3, {-3});
  Query(months);
  const std::vector<ColumnRun> two = Runs(Draw(months).CountPerColumn(kColumnBlue[0], kColumnBlue[1], kColumnBlue[2]));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(static_cast<double>(two[0].height) / two[1].height, 10 / 1.5, 0.5);
  EXPECT_EQ(two[0].last - two[0].first, two[1].last - two[1].first);

  // Days: 4, 5, 6 and 10 January and 10 February; the days between keep
  // their slots, so 6 -> 10 January is four slots and 10 January ->
  // 10 February 31.
  StatData days = Request(5, {-3});
  Query(days);
  const std::vector<ColumnRun> five = Runs(Draw(days).CountPerColumn(kColumnBlue[0], kColumnBlue[1], kColumnBlue[2]));
  ASSERT_EQ(five.size(), 5u);
  const double slot = five[1].Centre() - five[0].Centre();
  EXPECT_NEAR(five[2].Centre() - five[1].Centre(), slot, 1.0);
  EXPECT_NEAR(five[3].Centre() - five[2].Centre(), 4 * slot, 1.5);
  EXPECT_NEAR(five[4].Centre() - five[3].Centre(), 31 * slot, 2.0);
}

TEST_F(StatChartTest, FifteenSeriesShowThirteenAndOther) {
  const std::vector<std::int64_t> projects = Projects(15);
  StatData data = Hand({-3}, StatCode::Project);
  data.splitValues = projects;
  // Column j holds j + 1: the two smallest (1 and 2) become "Other" (3).
  for (int j = 0; j < 15; ++j) data.storage[{24120}].Add(j, j + 1);
  const Png png = Draw(data);
  const int grey = OverWhite(0x88);  // series 13, the legend box of "Other"
  bool otherBox = false;
  for (int x = 540; x < 690 && !otherBox; ++x) otherBox = png.Is(x, 20 + 18 * 13 + 7, grey, grey, grey);
  EXPECT_TRUE(otherBox);
  // In the column, "Other" (6A6A6A) is the top segment and the largest
  // series (first colour, 0000E1) the bottom one.
  const std::vector<ColumnRun> blue = Runs(png.CountPerColumn(kColumnBlue[0], kColumnBlue[1], kColumnBlue[2]));
  ASSERT_EQ(blue.size(), 1u);
  const int x = static_cast<int>(blue[0].Centre());
  const int shadedGrey = OverWhite(0x6A);
  int otherTop = -1, blueTop = -1;
  for (int y = 0; y < 480; ++y) {
    if (otherTop < 0 && png.Is(x, y, shadedGrey, shadedGrey, shadedGrey)) otherTop = y;
    if (blueTop < 0 && png.Is(x, y, kColumnBlue[0], kColumnBlue[1], kColumnBlue[2])) blueTop = y;
  }
  ASSERT_GE(otherTop, 0);
  EXPECT_LT(otherTop, blueTop);
}

TEST_F(StatChartTest, LongLabelsAreEllipsized) {
  const std::string longName(300, 'W');
  const std::vector<std::int64_t> projects = Projects(2, longName);
  StatData data = Hand({0}, StatCode::Project);
  data.splitValues = projects;
  data.storage[{projects[0]}].Add(0, 5);
  data.storage[{projects[1]}].Add(1, 3);
  const Png png = Draw(data);
  // The legend column is capped at 140 pixels: its boxes start at 550.
  EXPECT_TRUE(png.Is(557, 27, OverWhite(0), OverWhite(0), 255));
  bool text = false;
  for (int x = 570; x < 690; ++x)
    for (int y = 20; y < 36; ++y) text = text || png.Dark(x, y);
  EXPECT_TRUE(text);
  for (int x = 691; x < 698; ++x)
    for (int y = 20; y < 36; ++y) EXPECT_FALSE(png.Dark(x, y)) << x << "," << y;
  // The row labels are cut too: the columns still stand on a plot of height.
  const std::vector<int> counts = png.CountPerColumn(kColumnBlue[0], kColumnBlue[1], kColumnBlue[2]);
  EXPECT_GT(*std::max_element(counts.begin(), counts.end()), 50);
}

TEST_F(StatChartTest, ExtremeTotalsNeitherHangNorCrash) {
  const double cases[] = {0,
                          -5,
                          3e9,
                          1e12,
                          1e300,
                          DBL_MAX,
                          -DBL_MAX,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  const std::vector<std::int64_t> projects = Projects(2);
  for (const double value : cases) {
    StatData single = Hand({-3}, StatCode::None);
    single.storage[{24120}].Add(0, value);
    single.storage[{24123}].Add(0, 1);
    Draw(single);
    StatData split = Hand({-3}, StatCode::Project);
    split.splitValues = projects;
    split.storage[{24120}].Add(0, value);
    split.storage[{24120}].Add(1, -value);
    split.storage[{24121}].Add(1, value);
    Draw(split);
  }
  // Sparse ids of a project grouping (one not cached) are slots in key order.
  StatData sparse = Hand({0}, StatCode::None);
  sparse.storage[{2}].Add(0, 1);
  sparse.storage[{1000000000000000}].Add(0, 2);
  EXPECT_EQ(Runs(Draw(sparse).CountPerColumn(kColumnBlue[0], kColumnBlue[1], kColumnBlue[2])).size(), 2u);
}

TEST_F(StatChartTest, UnknownSplitValueRaisesBeforeAnyImage) {
  StatData data = Hand({-3}, StatCode::Project);
  data.splitValues = {987654};
  data.storage[{24120}].Add(0, 1);
  EXPECT_THROW(StatisticsChartPng(*connection, Formats(), data), EQuillbook);

  StatData empty = Request(3, {-3});
  EXPECT_TRUE(StatisticsChartPng(*connection, Formats(), empty).starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(StatChartTest, ChartsDrawnSideBySide) {
  // Each request draws on its own thread with its own surface and layout.
  StatData data = Hand({-3}, StatCode::None);
  data.granularity = 5;
  for (int day = 0; day < 60; day += 2) data.storage[{45000 + day}].Add(0, day);
  std::vector<std::string> images(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < images.size(); ++i)
    threads.emplace_back([&, i] { images[i] = StatisticsChartPng(*connection, Formats(), data); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& image : images) {
    EXPECT_EQ(image, images[0]);
    EXPECT_TRUE(Png(image).Ok());
  }
}

TEST(ChartScaleTest, OneTwoFiveSteps) {
  struct Case {
    double largest;
    double step;
    std::int64_t steps;
  } cases[] = {{0, 1, 1},       {7.5, 1, 8},   {10, 1, 11},  {14, 1, 15},     {40, 5, 9},
               {100, 10, 11},   {150, 20, 8},  {-5, 1, 1},   {1e12, 1e11, 11}, {std::nan(""), 1, 1},
               {HUGE_VAL, 1, 1}};
  for (const Case& c : cases) {
    const ChartScale scale = ChartScaleFor(c.largest);
    EXPECT_EQ(scale.step, c.step) << c.largest;
    EXPECT_EQ(scale.steps, c.steps) << c.largest;
  }
  const ChartScale top = ChartScaleFor(DBL_MAX);
  EXPECT_LE(top.steps, 15);
  EXPECT_TRUE(std::isfinite(top.step));
}

TEST(ChartColorTest, PaletteAndShades) {
  EXPECT_EQ(ChartColorCount(), 14);
  EXPECT_EQ(ChartColor(14), ChartColor(0));
  struct Case {
    std::uint32_t palette, shaded;
  } cases[] = {{0x0000FF, 0x0000E1}, {0xFF9D08, 0xE17F00}, {0xCCCCCC, 0xAEAEAE}, {0x000088, 0x00006A}};
  for (const Case& c : cases) EXPECT_EQ(ShadeColor(c.palette, -30), c.shaded);
  EXPECT_EQ(ShadeColor(0xF0F0F0, 30), 0xFFFFFFu);
  EXPECT_EQ(MakeRgb(1, 2, 3), 0x010203u);
  EXPECT_DOUBLE_EQ(BlueFraction(0x0000FF), 1.0);
}

}  // namespace
