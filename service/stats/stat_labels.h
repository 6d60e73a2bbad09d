#pragma once
// The texts of a statistics result: period labels, row labels of a grouping
// key and column headings of a split value.
#include <cstdint>
#include <map>
#include <string>

#include "service/db/configured_formats.h"
#include "service/db/stat_data.h"

class QuillbookDbConnection;

// How a week period is named: the chart's narrow labels give the Monday,
// the tables the whole week.
enum class WeekLabel : std::uint8_t {
  Monday,       // "w " + its Monday
  FirstToLast,  // its Sunday " to " its Saturday
};

// The label of period index `period` under the record's granularity: the
// year; "2024-03"; a week as `weekLabel` says; a day; "" for any other
// granularity. Dates in the installation's date format.
std::string PeriodLabel(const StatData& data, std::int64_t period, WeekLabel weekLabel, const DisplayFormats& formats);

// Labels of one rendering. Looks projects and categories up in the
// connection's caches without adding to them, and keeps the user names it
// loaded, so a long table loads each user once.
class StatLabels {
 public:
  StatLabels(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data)
      : db_(db), formats_(formats), data_(data) {}

  // The label of a key value at grouping level `level`: a project's name
  // ("" for -1 and any project that is not cached), a user's name ("" when
  // there is no such user), the period label, a category's name
  // ("- unknown -" when not cached, such as 0 for "no value"); "" for other codes.
  std::string GroupKey(std::int64_t value, WeekLabel weekLabel, std::size_t level);
  // The heading of a split column: a project's or a user's name, "Undefined"
  // for 0 of a category split, else the category's name. A project or
  // category that is not cached: EQuillbook(301).
  std::string Split(std::int64_t value);
  // PeriodLabel in the formats of this rendering.
  std::string Period(std::int64_t period, WeekLabel weekLabel) const {
    return PeriodLabel(data_, period, weekLabel, formats_);
  }
  const DisplayFormats& Formats() const { return formats_; }

 private:
  std::string UserName(std::int64_t id);

  QuillbookDbConnection& db_;
  const DisplayFormats& formats_;
  const StatData& data_;
  std::map<std::int64_t, std::string> userNames_;
};
