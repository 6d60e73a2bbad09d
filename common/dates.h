#pragma once
// The date core: a date-time is a floating day number, day 0 being
// 1899-12-30 (a Saturday), the fraction the time of day. Dates are
// proleptic Gregorian, years 1 to 9999.
#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

// Day number of the date, at midnight. An impossible date (2026-02-30,
// month 13, year 0) raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);
// The same without raising: false for an impossible date.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Calendar date of the whole part of the day number (negative day numbers
// count backwards from 1899-12-30; the time of day never moves the date).
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// Fraction of a day for the time; hour 0-23, minute and second 0-59,
// millisecond 0-999, anything else raises EConvertError
// "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
// Time of day of the fraction (of the absolute value for days before 1899-12-30).
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// Date and time joined: EncodeDate + EncodeTime.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);

// Whole day (the date without its time of day) and time of day alone.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Day of the week, Sunday = 1 ... Saturday = 7.
int DayOfWeek(TDateTime value);
// Day of the month, 1 to 31.
int DayOfMonth(TDateTime value);
// Days in the month (28 to 31) and leap years of the proleptic Gregorian calendar.
int DaysInMonth(int year, int month);
bool IsLeapYear(int year);

// "new Date(" + year + "," + (month - 1) + "," + day + ")"; time of day ignored.
std::string JsDateText(TDateTime value);

// "2026-12-07" and "09:30:00" (fractions of a second dropped).
std::string IsoDateText(TDateTime value);
std::string TimeOfDayText(TDateTime value);

// "Tue, 05 Mar 2024 13:07:09": the UTC calendar of the Unix time in the
// layout of mail and HTTP dates; the caller adds the zone ("GMT", "+0000").
std::string RfcDateText(int64_t unixSeconds);

// Conversions between seconds since 1970-01-01 00:00 UTC and local date-times
// (through the time zone of the process).
TDateTime UnixToLocalDateTime(double unixSeconds);
double LocalDateTimeToUnix(TDateTime value);
// The same without a time zone: the UTC calendar of the Unix time.
TDateTime UnixToUtcDateTime(double unixSeconds);

// 2100-01-01: the default end of an open period.
extern const TDateTime FarFutureDate;
// "2024-3-5": no leading zeros.
std::string DateToYmd(TDateTime value);
// "2024-03-05" or "2024-3-5"; without exactly two "-" the default. Fields
// that are not numbers read as 0; an impossible date raises EConvertError.
TDateTime ParseYmd(std::string_view text, TDateTime defaultDate);
