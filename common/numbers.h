#pragma once
// Numbers to and from text, always with "." as the decimal point and without
// thousands separators, whatever the locale of the process.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Fixed-point text with the given number of decimals (0 to 18), rounded half
// away from zero on the decimal value (0.5 -> "1", 2.675 -> "2.68"). NaN and
// infinities give "0".
std::string FloatToDotFixed(double value, int decimals);
// General format: the shortest text that reads back as the same double, in
// fixed notation for exponents from -5 to 17 (2 -> "2", 0.5 -> "0.5", 0.1 ->
// "0.1"), else as "1.5E20" or "1E-6". NaN and infinities give "0".
std::string FloatToDotGeneral(double value);
// value + 0.5, cut toward zero (2.5 -> 3, -1.5 -> -1, -1.7 -> -1); clamped
// to the 32-bit range, NaN gives 0.
int32_t RoundHalfUp(double value);

// Strict conversions (leading blanks allowed, then an optional sign and the
// decimal digits, nothing after them). EConvertError
// "'<text>' is not a valid integer value" otherwise, also on overflow.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// The same returning the default instead of raising.
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);
// Lenient: leading blanks and one sign skipped, the following digits taken,
// the rest ignored; no digits gives 0. Saturates at the 32-bit range.
int32_t LeadingInt(std::string_view text);
// The same saturating at the 64-bit range.
int64_t LeadingInt64(std::string_view text);
// A decimal number with "." as the point (blanks around it, one optional
// sign, digits with an optional point and at least one digit, an optional
// exponent); EConvertError "'<text>' is not a valid floating point value".
double StrToFloatDot(std::string_view text);
bool TryStrToFloatDot(std::string_view text, double& value);
// A number (0 false, any other value true) or "true"/"false" in any case;
// EConvertError "'<text>' is not a valid boolean value" otherwise.
bool StrToBool(std::string_view text);

// Fixed-point text with exactly `decimals` digits after the separator,
// rounded half away from zero, no grouping.
std::string FloatToFixed(double value, int decimals, char separator);
// Appends the ids of a text such as "12.7.3" (split at "."; each part read from
// its leading blanks, sign and digits, 0 without digits; the rest after the
// last "." trimmed and taken only when not empty). Never raises.
void ParseIdList(std::string_view text, std::vector<int64_t>& ids);
