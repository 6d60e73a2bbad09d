/*
 * Reads the booking parameters that need their own rule for a missing or malformed value.
 */
#include "service/web/pages/booking/booking_params.h"

#include <algorithm>
#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "service/web/web_request.h"

TDateTime PostedDay(WebRequest& request, const char* name) {
  const std::string text = request.Text(name);
  // The dashes are counted before parsing because ParseYmd gets 0 as its default: "2024-05" has
  // only one and is refused here.
  if (std::count(text.begin(), text.end(), '-') != 2) throw EConvertError("'" + text + "' is not a valid date");
  return ParseYmd(text, 0);
}

std::int64_t ShownUserParam(const WebRequest& request) {
  const std::string text = request.Raw("user");
  return text.empty() ? -1 : StrToInt64(text);
}

TDateTime SelectedDate(const WebRequest& request) {
  const TDateTime date = ParseYmd(request.KeptText("seldate"), 0);
  return date == 0 ? DateOf(AppNow()) : DateOf(date);
}
