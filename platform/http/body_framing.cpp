/*
 * Decides from the headers how a body is delimited. ListElements gathers the values of repeated
 * and comma-separated headers into one list, and FramingOf judges Transfer-Encoding first and
 * Content-Length only when there is none. With neither header the verdict is Ok, without a length.
 */
#include "platform/http/body_framing.h"

#include <charconv>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

// The comma-separated elements of every header line of that name, trimmed.
std::vector<std::string_view> ListElements(const HttpRequest::HeaderList& headers, std::string_view name) {
  // The elements are views into the headers, which must outlive them. Empty elements are kept, so
  // "chunked," ends in an empty one and is refused as Invalid.
  std::vector<std::string_view> elements;
  for (const auto& [key, value] : headers) {
    if (!SameTextNoCase(key, name)) continue;
    std::string_view rest = value;
    for (;;) {
      const size_t comma = rest.find(',');
      elements.push_back(TrimBlanks(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return elements;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

BodyFraming FramingOf(const HttpRequest::HeaderList& headers, uint64_t max_length) {
  BodyFraming framing;
  const std::vector<std::string_view> codings = ListElements(headers, "Transfer-Encoding");
  const std::vector<std::string_view> lengths = ListElements(headers, "Content-Length");
  if (!codings.empty()) {
    // "chunked, gzip" is Invalid because chunked is not last, while "gzip, chunked" reaches the
    // next branch as UnknownCoding.
    if (!lengths.empty() || !SameTextNoCase(codings.back(), "chunked")) {
      framing.verdict = BodyFraming::Verdict::Invalid;
    } else if (codings.size() > 1) {
      framing.verdict = BodyFraming::Verdict::UnknownCoding;
    }
    framing.chunked = framing.verdict == BodyFraming::Verdict::Ok;
    return framing;
  }
  if (lengths.empty()) return framing;
  for (std::string_view length : lengths) {
    // Lengths are compared as text: "5, 5" passes as 5, but "5, 05" is Invalid.
    if (!AllDigits(length) || length != lengths.front()) {
      framing.verdict = BodyFraming::Verdict::Invalid;
      return framing;
    }
  }
  uint64_t length = 0;
  const std::string_view text = lengths.front();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // Only digits get this far, so a conversion error means the number does not fit 64 bits, and
  // that counts as too large.
  if (error != std::errc() || end != text.data() + text.size() || length > max_length) {
    framing.verdict = BodyFraming::Verdict::TooLarge;
    return framing;
  }
  framing.length = length;
  return framing;
}
