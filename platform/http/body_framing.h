#pragma once
// How a request says where its body ends (RFC 9112, section 6): by the
// chunked transfer coding or by one Content-Length, never both and never
// two lengths, since a server and a proxy in front of it that each chose
// differently would read the next request at different places.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/http_request.h"

struct BodyFraming {
  enum class Verdict {
    Ok,
    Invalid,        // both, two different lengths, a length that is no number, a last coding other than chunked: 400
    UnknownCoding,  // a transfer coding besides chunked: 501
    TooLarge,       // a length over the limit: 413
  };
  Verdict verdict = Verdict::Ok;
  std::optional<uint64_t> length;  // the declared length, when there is one
  bool chunked = false;            // its length is known only at its end
};

BodyFraming FramingOf(const HttpRequest::HeaderList& headers, uint64_t max_length);
