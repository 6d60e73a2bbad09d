/*
 * Answers each question about display settings by looking up the DisplayFormats of the request's
 * connection anew on every call, so no setting is kept here.
 */
#include "service/runtime/web_format.h"

#include "service/runtime/request_data.h"

std::string FormatDateConfigured(const TRequestData& data, TDateTime date) {
  return DisplayFormats::Of(data.dbConnection).Date(date);
}

char DecimalSeparatorChar(const TRequestData& data) { return DisplayFormats::Of(data.dbConnection).decimalSeparator; }

std::string DecimalSeparatorText(const TRequestData& data) { return std::string(1, DecimalSeparatorChar(data)); }

std::string CurrencySymbol(const TRequestData& data) { return DisplayFormats::Of(data.dbConnection).currencySymbol; }
