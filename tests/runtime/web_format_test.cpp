// The formatting helpers of the web side and the message texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/errors.h"
#include "service/db/connection.h"
#include "service/runtime/request_data.h"
#include "service/runtime/static_files.h"
#include "service/runtime/web_format.h"

namespace {

TEST(WebFormat, HttpDateIsUtcOfTheInstant) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 14:07:09 in Berlin in March (winter time) is 13:07:09 UTC.
  EXPECT_EQ(HttpDate(EncodeDateTime(2024, 3, 5, 14, 7, 9)), "Tue, 05 Mar 2024 13:07:09 GMT");
  // Summer time: two hours.
  EXPECT_EQ(HttpDate(EncodeDateTime(2024, 7, 1, 2, 0, 0)), "Mon, 01 Jul 2024 00:00:00 GMT");
  // Across the change: a day later in local terms is still 24 hours of
  // local wall time, the UTC text follows the instant.
  EXPECT_EQ(HttpDate(EncodeDateTime(2024, 3, 30, 12, 0, 0) + 1), "Sun, 31 Mar 2024 10:00:00 GMT");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(HttpDate(EncodeDateTime(2000, 1, 1, 0, 0, 0, 999)), "Sat, 01 Jan 2000 00:00:00 GMT");
}

TEST(WebFormat, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.js", "text/javascript"}, {"/x/y.css", "text/css"}, {"p.jpg", "image/jpeg"}, {"img.png", "image/png"},
      {"i.gif", "image/gif"},      {"a.JS", ""},             {"x.tar.gz", ""},       {"page.htm", ""},
      {"noext", ""},               {"favicon.ico", ""},      {"IMG.PNG", ""},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(MimeTypeOf(name), type) << name;
}

TEST(WebFormat, IdLists) {
  const std::pair<const char*, std::vector<int64_t>> cases[] = {
      {"12.7.3", {12, 7, 3}}, {"12.7.", {12, 7}},   {".5", {0, 5}},      {"", {}},
      {"1..2", {1, 0, 2}},    {" -4.+5. 6 ", {-4, 5, 6}}, {"9x.3", {9, 3}}, {"abc", {0}},
      {"99999999999999999999", {INT64_MAX}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<int64_t> ids = {42};
    ParseIdList(text, ids);
    std::vector<int64_t> want = {42};
    want.insert(want.end(), expected.begin(), expected.end());
    EXPECT_EQ(ids, want) << text;
  }
}

TEST(WebFormat, YmdDates) {
  const TDateTime fallback = EncodeDate(2000, 1, 1);
  EXPECT_EQ(ParseYmd("2024-03-05", fallback), EncodeDate(2024, 3, 5));
  EXPECT_EQ(ParseYmd("2024-3-5", fallback), EncodeDate(2024, 3, 5));
  EXPECT_EQ(ParseYmd("2024/03/05", fallback), fallback);
  EXPECT_EQ(ParseYmd("2024-03", fallback), fallback);
  EXPECT_EQ(ParseYmd("2024-03-05-1", fallback), fallback);
  // An impossible date is refused, never moved to another day.
  EXPECT_THROW(ParseYmd("2024-02-30", fallback), EConvertError);
  EXPECT_THROW(ParseYmd("x-1-1", fallback), EConvertError);
  EXPECT_EQ(DateToYmd(EncodeDate(2024, 3, 5) + 0.75), "2024-3-5");
  EXPECT_EQ(DateToYmd(0), "1899-12-30");
}

TEST(WebFormat, ScriptDates) {
  EXPECT_EQ(DateTimeToJsDate(EncodeDateTime(2024, 3, 5, 13, 7, 9, 500)), "new Date(2024,2,5,13,7,9)");
  EXPECT_EQ(DateTimeToJsDate(0), "\"\"");
  EXPECT_EQ(DateToJsDate(EncodeDateTime(2024, 12, 31, 23, 0, 0)), "new Date(2024,11,31)");
  EXPECT_EQ(DateToJsDate(0), "\"\"");
}

TEST(WebFormat, ConfiguredFormats) {
  EXPECT_EQ(DateFormatToStrftime("dd.MM.yyyy"), "%d.%m.%Y");
  EXPECT_EQ(DateFormatToStrftime("yyyy-MM-dd"), "%Y-%m-%d");
  EXPECT_EQ(DateFormatByIndex(4), "dd.MM.yyyy");
  EXPECT_EQ(DateFormatByIndex(9), "yyyy-MM-dd");
  EXPECT_EQ(DateFormatByIndex(-1), "yyyy-MM-dd");

  QuillbookDbConnection connection;
  TRequestData data;
  data.dbConnection = &connection;
  const TDateTime date = EncodeDate(2024, 3, 5);
  const std::pair<const char*, const char*> formats[] = {
      {"", "2024-03-05"}, {"1", "03/05/2024"}, {"4", "05.03.2024"}, {"8", "2024.03.05"}, {"77", "2024-03-05"},
      {"x", "2024-03-05"},
  };
  for (const auto& [setting, text] : formats) {
    connection.configs["DateFmt"] = setting;
    EXPECT_EQ(FormatDateConfigured(data, date), text) << setting;
    EXPECT_EQ(FormatDateForConnection(&connection, date), text) << setting;
  }
  for (const auto& [setting, separator] : {std::pair{"", '.'}, {"0", '.'}, {"1", ','}, {"x", '.'}}) {
    connection.configs["NumberFmt"] = setting;
    EXPECT_EQ(DecimalSeparatorChar(data), separator) << setting;
    EXPECT_EQ(DecimalSeparatorText(data), std::string(1, separator));
  }
  EXPECT_EQ(CurrencySymbol(data), "");
  connection.configs["CurSym"] = "EUR";
  EXPECT_EQ(CurrencySymbol(data), "EUR");
}

TEST(WebFormat, FixedNumbers) {
  EXPECT_EQ(FloatToFixed(1.5, 2, ','), "1,50");
  EXPECT_EQ(FloatToFixed(-0.125, 2, '.'), "-0.13");
  EXPECT_EQ(FloatToFixed(1234567.891, 1, '.'), "1234567.9");
  EXPECT_EQ(FloatToFixed(0.5, 0, ','), "1");
  EXPECT_TRUE(IsAscending("asc"));
  EXPECT_FALSE(IsAscending("ASC"));
  EXPECT_EQ(BoolToInt(true), 1);
}

TEST(SessionLogTags, AShortOneWayDigest) {
  // Session ids reach the log only as a short digest.
  EXPECT_EQ(SessionLogTag(""), "");
  EXPECT_EQ(SessionLogTag("abc").size(), 8u);
  EXPECT_EQ(SessionLogTag("abc"), "ba7816bf");
}

TEST(StaticPaths, RefusedPaths) {
  for (const char* path : {"/..", "/a/../b", "..", "/%2e%2e/x", "/%2E%2E/x", "/a%2eb", "/a%00", "/a\\b",
                           "/a\tb", "/a\x7f"}) {
    EXPECT_TRUE(IsRefusedPath(path)) << path;
  }
  for (const char* path : {"/", "/main", "/js/app.js", "/version155/a.css", "/a%20b", "/a.b.c", "/%2"}) {
    EXPECT_FALSE(IsRefusedPath(path)) << path;
  }
  EXPECT_TRUE(IsRefusedPath(std::string("/a\0b", 4)));
}

}  // namespace
