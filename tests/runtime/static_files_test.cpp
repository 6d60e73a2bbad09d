// The static-file helpers of the dispatcher and the session log tags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "service/runtime/request_data.h"
#include "service/runtime/static_files.h"

namespace {

TEST(StaticFiles, HttpDateIsUtcOfTheInstant) {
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

TEST(StaticFiles, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.js", "text/javascript"}, {"/x/y.css", "text/css"}, {"p.jpg", "image/jpeg"}, {"img.png", "image/png"},
      {"i.gif", "image/gif"},      {"a.JS", ""},             {"x.tar.gz", ""},       {"page.htm", ""},
      {"noext", ""},               {"favicon.ico", ""},      {"IMG.PNG", ""},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(MimeTypeOf(name), type) << name;
}

TEST(SessionLogTags, AShortOneWayDigest) {
  // Session ids reach the log only as a short digest.
  EXPECT_EQ(SessionLogTag(""), "");
  EXPECT_EQ(SessionLogTag("abc").size(), 8u);
  EXPECT_EQ(SessionLogTag("abc"), "ba7816bf");
}

}  // namespace
