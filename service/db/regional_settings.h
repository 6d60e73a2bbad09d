#pragma once
// The regional settings of the system the service runs on, from which the
// default number, currency and date display settings of a new database are
// derived.
#include <string>

struct RegionalSettings {
  std::string decimalSeparator;  // "," or "."
  std::string currencySymbol;    // UTF-8
  // The short date format, either as a POSIX strftime pattern ("%d.%m.%Y")
  // or as a day/month/year picture ("dd.MM.yyyy").
  std::string shortDateFormat;
};

// Read once from the environment's locale (LANG, LC_ALL, ...), without
// changing the process locale.
const RegionalSettings& SystemRegionalSettings();

// The index of the short date format in the date format table (1 to 8), or 0
// when it is none of them.
int DateFormatIndex(const std::string& shortDateFormat);
