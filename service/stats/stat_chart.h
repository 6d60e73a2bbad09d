#pragma once
// The statistics chart: a 700 x 480 PNG column chart of the first grouping
// level, stacked by split column, with a legend and a 1-2-5 value axis.
#include <cstdint>
#include <string>

#include "service/db/configured_formats.h"
#include "service/db/stat_data.h"

class QuillbookDbConnection;

// Colours are 0xRRGGBB.
int ChartColorCount();                  // 14
std::uint32_t ChartColor(int index);    // palette entry index mod 14
int RedOf(std::uint32_t color);
int GreenOf(std::uint32_t color);
int BlueOf(std::uint32_t color);
double RedFraction(std::uint32_t color);
double GreenFraction(std::uint32_t color);
double BlueFraction(std::uint32_t color);
std::uint32_t MakeRgb(int red, int green, int blue);
// Each component plus delta, clamped to 0..255.
std::uint32_t ShadeColor(std::uint32_t color, int delta);

// The value axis: `steps` steps of `step` (1, 2 or 5 times a power of ten),
// at most 15, with a tenth of a step above the largest total. A largest total
// that is not a finite positive number gives one step of 1.
struct ChartScale {
  double step = 1;
  std::int64_t steps = 1;
};
ChartScale ChartScaleFor(double largestTotal);

// The chart of the record as the bytes of a PNG file. Reads the record only;
// a record without data gives the empty frame. Labels are looked up before
// anything is drawn, so their failures (EQuillbook 301) leave nothing behind.
std::string StatisticsChartPng(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data);
