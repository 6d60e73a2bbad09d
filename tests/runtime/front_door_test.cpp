// Which POSTs come from another site: the Origin, or without one the
// Referer, against the Host the request was sent to.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/http_request.h"
#include "service/runtime/request_entry.h"

namespace {

TEST(RequestEntry, CrossSiteRequestsByOriginOrReferer) {
  struct Case {
    std::string host, origin, referer;
    bool https, crossSite;
  } cases[] = {
      {"127.0.0.1:9980", "", "", false, false},  // scripts and old clients send neither
      {"127.0.0.1:9980", "http://127.0.0.1:9980", "", false, false},
      {"Plandoru.Example:9980", "http://plandoru.example:9980", "", false, false},
      {"plandoru.example", "http://plandoru.example:80", "", false, false},
      {"plandoru.example:443", "https://plandoru.example", "", true, false},
      {"127.0.0.1:9980", "", "http://127.0.0.1:9980/?page=x#y", false, false},
      {"127.0.0.1:9980", "http://evil.example", "http://127.0.0.1:9980/", false, true},  // the Origin counts
      {"127.0.0.1:9980", "null", "", false, true},
      {"127.0.0.1:9980", "http://127.0.0.1:9981", "", false, true},
      {"127.0.0.1:9980", "http://127.0.0.1:9980.evil.example", "", false, true},
      {"127.0.0.1:9980", "http://127.0.0.1:9980@evil.example", "", false, true},
      {"127.0.0.1:9980", "", "http://evil.example/127.0.0.1:9980", false, true},
      {"127.0.0.1:9980", "", "not a url", false, true},
      {"", "http://127.0.0.1:9980", "", false, true},  // no Host to compare with
  };
  for (const Case& c : cases) {
    HttpRequest::HeaderList headers;
    if (!c.host.empty()) headers.emplace_back("Host", c.host);
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    if (!c.referer.empty()) headers.emplace_back("Referer", c.referer);
    const HttpRequest request("POST", "/", "127.0.0.1", headers);
    EXPECT_EQ(IsCrossSiteRequest(request, c.https), c.crossSite) << c.host << " | " << c.origin << " | " << c.referer;
  }
}

}  // namespace
