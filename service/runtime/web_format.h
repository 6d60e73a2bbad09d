#pragma once
// The display settings read through a request. Kept only until every writer
// takes a DisplayFormats value (service/db/configured_formats.h) instead.
#include <string>

#include "common/dates.h"
#include "common/numbers.h"
#include "service/db/configured_formats.h"

struct TRequestData;

// The date in the format chosen by "DateFmt" of the request's settings.
std::string FormatDateConfigured(const TRequestData& data, TDateTime date);
// '.' when "NumberFmt" reads as 0 (missing or not a number too), else ','.
char DecimalSeparatorChar(const TRequestData& data);
std::string DecimalSeparatorText(const TRequestData& data);
// The setting "CurSym" ("" when missing).
std::string CurrencySymbol(const TRequestData& data);
