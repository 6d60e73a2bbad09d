#include "service/runtime/long_requests.h"

#include <string>

#include "platform/http/http_request.h"

bool IsLongRequest(const HttpRequest& request) {
  // The server asks before the dispatcher has added the query to the
  // posted values.
  const auto value = [&](const char* name) {
    std::string text = request.Params().GetValue(name);
    return text.empty() ? request.QueryValue(name) : text;
  };
  const std::string page = value("page");
  return page == "stats" || page == "statsimg" || page == "rproject" || !value("format").empty();
}
