// Which requests are long ones, held back in a line of their own by the
// server: posted or in the query, before the dispatcher joins the two.
#include <gtest/gtest.h>

#include "platform/http/http_request.h"
#include "service/runtime/long_requests.h"

namespace {

TEST(LongRequests, AreToldByTheirPageOrFormatPostedOrInTheQuery) {
  const struct {
    const char* values;
    bool isLong;
  } cases[] = {
      {"page=stats", true},
      {"page=statsimg", true},
      {"page=rproject", true},
      {"page=time_entry_list&format=csv", true},
      {"page=stats&format=xls", true},
      {"page=time_entry_list", false},
      {"page=spendings_weekly", false},
      {"", false},
  };
  for (const auto& c : cases) {
    HttpRequest posted("POST", "/", "127.0.0.1", {});
    posted.Params().AddText(c.values);
    EXPECT_EQ(IsLongRequest(posted), c.isLong) << c.values;
    const HttpRequest queried("GET", std::string("/?") + c.values, "127.0.0.1", {});
    EXPECT_EQ(IsLongRequest(queried), c.isLong) << c.values;
  }
}

}  // namespace
