// Labels of statistics rows and columns.
#include "service/stats/stat_labels.h"

#include "common/errors.h"
#include "common/text.h"
#include "service/db/connection.h"

// Turns the numeric keys of a statistics record into display text. GroupKey and Split choose by
// grouping or split code between the connection's project and category caches, UserName and the
// period labels. They differ on a missing project or category: a row label falls back to a text,
// while a column heading throws. User names are the one thing loaded here, and userNames_ keeps
// them for later rows.
std::string PeriodLabel(const StatData& data, std::int64_t period, WeekLabel weekLabel, const DisplayFormats& formats) {
  switch (data.granularity) {
    case StatGranularity::Year:
      return std::to_string(period);
    case StatGranularity::Month: {
      // Floor division, so that the label of any index names a real month.
      std::int64_t year = period / 12, month = period % 12;
      // C++ division truncates towards zero, so period -1 gives year 0 and month -1, corrected
      // here to month 11 of year -1. Period 24291 needs no correction and gives "2024-04".
      if (month < 0) month += 12, --year;
      return std::to_string(year) + "-" + ZeroPad(std::to_string(month + 1), 2);
    }
    case StatGranularity::Week: {
      const std::int64_t first = WeekIndexFirstDay(period, StatGranularity::WeekPeriodStart);
      if (weekLabel == WeekLabel::Monday)
        return "w " + formats.Date(static_cast<double>(WeekMonday(first, StatGranularity::WeekPeriodStart)));
      return formats.Date(static_cast<double>(first)) + " to " + formats.Date(static_cast<double>(first + 6));
    }
    case StatGranularity::Day:
      return formats.Date(static_cast<double>(period));
    default:
      return std::string();
  }
}

std::string StatLabels::UserName(std::int64_t id) {
  const auto known = userNames_.find(id);
  if (known != userNames_.end()) return known->second;
  User user;
  user.id = id;
  std::string name;
  if (db_.LoadUser(user)) name = user.name;
  // An unknown user is stored too, as an empty name, so the failed load is not repeated.
  userNames_[id] = name;
  return name;
}

std::string StatLabels::GroupKey(std::int64_t value, WeekLabel weekLabel, std::size_t level) {
  if (level >= data_.groupings.size()) return std::string();
  const std::int64_t code = data_.groupings[level];
  if (code == StatCode::Project) {
    const auto project = db_.projectById.find(value);
    return project != db_.projectById.end() ? project->second->name : std::string();
  }
  if (code == StatCode::User) return UserName(value);
  if (code == StatCode::Period) return Period(value, weekLabel);
  // Must stay below the project test, because the project code is itself 0.
  if (code <= 0) return std::string();
  const auto category = db_.categoryById.find(value);
  return category != db_.categoryById.end() ? category->second->name : std::string("- unknown -");
}

std::string StatLabels::Split(std::int64_t value) {
  if (data_.splitBy == StatCode::Project) {
    const auto project = db_.projectById.find(value);
    if (project == db_.projectById.end()) throw EQuillbook(ResultCode::NoSuchItem);
    return project->second->name;
  }
  if (data_.splitBy == StatCode::User) return UserName(value);
  // Tested before the cache lookup, which would otherwise throw for an uncached 0.
  if (value == 0) return "Undefined";
  const auto category = db_.categoryById.find(value);
  if (category == db_.categoryById.end()) throw EQuillbook(ResultCode::NoSuchItem);
  return category->second->name;
}
