/*
 * Splits a form post at its boundary into parts, then stores the named ones as request values. The
 * work goes in two passes: the first walks the body from delimiter to delimiter and collects
 * parts, the second writes them to the values. An error can only come up in the first, so a
 * refused body leaves the values untouched. Until the second pass a part's content is a view into
 * the body, which must outlive the call.
 */
#include "platform/http/multipart_form.h"

#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/http/url_coding.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

size_t FindNoCase(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (SameTextNoCase(text.substr(i, part.size()), part)) return i;
  }
  return std::string_view::npos;
}

// A parameter value of a header ("name=\"x\""), quotes removed and
// backslash escapes resolved.
std::string ParameterValue(std::string_view raw) {
  raw = TrimBlanks(raw);
  // A value that does not open with a quote is taken as it stands.
  if (raw.size() < 2 || raw.front() != '"') return std::string(raw);
  std::string value;
  for (size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    // Whatever follows the closing quote is dropped; without a closing quote the value runs to the
    // end.
    if (c == '"') break;
    if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
      continue;
    }
    value += c;
  }
  return value;
}

// The value of one parameter of a header value, split at ';' outside quotes.
std::optional<std::string> HeaderParameter(std::string_view header, std::string_view wanted) {
  size_t start = 0;
  bool quoted = false;
  // Runs one step past the end, so the last item is handled although no ';' follows it. In
  // form-data; name="a;b" the first item has no '=' and is passed over, and the quoted ';' does
  // not split, so "name" gives a;b.
  for (size_t i = 0; i <= header.size(); ++i) {
    if (i < header.size()) {
      if (header[i] == '"') quoted = !quoted;
      // Skips the escaped character, or \" inside a value would end the quoted stretch and a later
      // ';' would split it.
      if (header[i] == '\\' && quoted) {
        ++i;
        continue;
      }
      if (header[i] != ';' || quoted) continue;
    }
    const std::string_view item = TrimBlanks(header.substr(start, i - start));
    start = i + 1;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (SameTextNoCase(TrimBlanks(item.substr(0, eq)), wanted)) return ParameterValue(item.substr(eq + 1));
  }
  return std::nullopt;
}

struct Part {
  std::optional<std::string> name;
  std::optional<std::string> file_name;
  std::string content_type;
  std::string_view content;
};

bool ParsePartHead(std::string_view head, Part& part) {
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find(kCrLf, start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    start = end + kCrLf.size();
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view field = TrimBlanks(line.substr(0, colon));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (SameTextNoCase(field, "Content-Disposition")) {
      part.name = HeaderParameter(value, "name");
      part.file_name = HeaderParameter(value, "filename");
    } else if (SameTextNoCase(field, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  return true;
}

}  // namespace

MultipartResult ParseMultipartForm(std::string_view content_type, std::string_view body, HttpValues& values,
                                   size_t max_parts) {
  if (FindNoCase(content_type, "multipart/form-data") == std::string_view::npos) return MultipartResult::Malformed;
  const std::optional<std::string> boundary = HeaderParameter(content_type, "boundary");
  // An empty boundary would make every "--" at a line start a delimiter.
  if (!boundary || boundary->empty() || boundary->size() > 200) return MultipartResult::Malformed;
  const std::string delimiter = "--" + *boundary;
  const std::string inner_delimiter = "\r\n" + delimiter;

  // The first delimiter opens the body (a preamble before it is ignored).
  size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    pos = body.find(inner_delimiter);
    if (pos == std::string_view::npos) return MultipartResult::Malformed;
    pos += inner_delimiter.size();
  }
  std::vector<Part> parts;
  // Each round starts with pos just after a delimiter. With boundary b, the body "--b\r\nH:
  // 1\r\n\r\nhi\r\n--b--" starts at 3, reads its head from 5, takes "hi" as content, and stops at
  // the final "--".
  for (;;) {
    if (body.substr(pos, 2) == "--") break;  // the closing delimiter
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != kCrLf) return MultipartResult::Malformed;
    pos += 2;
    // An empty head ends at once with the blank line.
    size_t head_end;
    if (body.substr(pos, 2) == kCrLf) {
      head_end = pos;
    } else {
      head_end = body.find("\r\n\r\n", pos);
      if (head_end == std::string_view::npos) return MultipartResult::Malformed;
      // The head keeps the line end of its last line; the two bytes after it are the blank line,
      // which content_start steps over.
      head_end += 2;
    }
    Part part;
    if (!ParsePartHead(body.substr(pos, head_end - pos), part)) return MultipartResult::Malformed;
    const size_t content_start = head_end + 2;
    // The line break before a delimiter belongs to the delimiter, so it is not part of the
    // content.
    const size_t content_end = body.find(inner_delimiter, content_start);
    if (content_end == std::string_view::npos) return MultipartResult::Malformed;
    part.content = body.substr(content_start, content_end - content_start);
    // Checked before the part is added, so exactly max_parts still pass; parts without a name
    // count too.
    if (parts.size() == max_parts) return MultipartResult::TooManyParts;
    parts.push_back(std::move(part));
    pos = content_end + inner_delimiter.size();
  }
  for (Part& part : parts) {
    if (!part.name) continue;
    // Browsers send an empty file name for a file input left blank; such a part becomes a plain
    // field.
    if (part.file_name && !part.file_name->empty()) {
      values.SetFile(*part.name, HttpFile{*part.file_name, part.content_type, std::string(part.content)});
    } else {
      values.SetValue(*part.name, URL_Encode(part.content));
    }
  }
  return MultipartResult::Ok;
}
