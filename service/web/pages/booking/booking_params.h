#pragma once
// Parameters the booking actions and pages read alike.
#include <cstdint>

#include "common/dates.h"

class WebRequest;

// A posted year-month-day date ("date" of the entry and sheet actions),
// consumed once decoded: a text without a date (no two "-", the empty text)
// or an impossible date raises EConvertError, so nothing is ever booked on
// the zero date by mistake.
TDateTime PostedDay(WebRequest& request, const char* name);
// The user a page or action is about, from "user" (kept, not decoded):
// -1 when missing or empty, else a strict 64-bit id (EConvertError).
std::int64_t ShownUserParam(const WebRequest& request);
// "seldate" of the booking pages: the date, or today when it is missing or
// gives no date; an impossible date raises EConvertError.
TDateTime SelectedDate(const WebRequest& request);
