#include "tests/fuzz/fuzz_targets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/ini_file.h"
#include "common/log_support.h"
#include "platform/http/http_request.h"
#include "platform/http/http_values.h"
#include "platform/http/multipart_form.h"
#include "platform/http/url_coding.h"

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The next line of the text (without its line end), or the rest.
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void CheckItemsAgree(const HttpValues& values) {
  for (size_t i = 0; i < values.GetItemCount(); ++i) {
    const std::string& name = values.GetItemName(i);
    Require(values.Contains(name) && HasParam(values, name), "every item is found by its name");
    Require(values.GetValue(name) == values.GetItemValue(i), "the value found is the item's value");
  }
}

}  // namespace

// The request as the server adapter builds it: the target on the first line,
// header lines up to a blank line, then the body, parsed as a multipart form
// when a header names one.
int FuzzRequestParser(const uint8_t* data, size_t size) {
  std::string_view text = Text(data, size);
  const std::string target(NextLine(text));
  HttpRequest::HeaderList headers;
  while (!text.empty()) {
    const std::string_view line = NextLine(text);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    headers.emplace_back(std::string(line.substr(0, colon)),
                         colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
  }
  HttpRequest request("POST", target, "127.0.0.1", std::move(headers));
  const std::string query = request.QueryText();
  Require(request.Path() + (target.find('?') == std::string::npos ? "" : "?" + query) == target,
          "path and query give back the target");
  const HttpRequest unparsed("GET", target, "127.0.0.1", {});
  for (size_t i = 0; i < request.Query().GetItemCount(); ++i) {
    const std::string& name = request.Query().GetItemName(i);
    Require(unparsed.QueryValue(name) == request.Query().GetItemValue(i), "a query value read alone agrees");
  }
  CheckItemsAgree(request.Query());
  CheckItemsAgree(request.Cookie());
  std::string content_type = request.GetHeader("Content-Type");
  if (content_type.empty()) content_type = "multipart/form-data; boundary=XyZ";
  HttpValues& params = request.Params();
  const MultipartResult result = ParseMultipartForm(content_type, text, params, 50);
  if (result != MultipartResult::Ok) Require(params.GetItemCount() == 0, "a refused form adds nothing");
  Require(params.GetItemCount() <= 50, "no more parts than allowed");
  CheckItemsAgree(params);
  return 0;
}

// Form fields and query strings: one item per name (any case), and the set
// written out as text reads back as the same set.
int FuzzParameterParser(const uint8_t* data, size_t size) {
  const std::string_view text = Text(data, size);
  HttpValues values;
  values.AddText(text);
  size_t pairs = 1;
  for (char c : text) pairs += c == '&';
  Require(values.GetItemCount() <= pairs, "no more items than pairs");
  CheckItemsAgree(values);
  HttpValues again;
  again.AddText(values.GetAsText());
  Require(again.GetAsText() == values.GetAsText(), "the text of the set reads back as the same set");
  Require(URL_Decode(URL_Encode(text)) == text, "decoding gives back what encoding took");
  return 0;
}

// An INI file as it may lie on the disk: the format check never crashes, and
// a file it accepts can be read, written and checked again.
int FuzzIniReader(const uint8_t* data, size_t size) {
  static const std::string file = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/plandoru-fuzz-" + std::to_string(getpid()) + ".ini";
  }();
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  const std::string problem = IniFormatProblem(file);
  IniReadString("Main", "WebPort", "80", file);
  if (problem.empty() && IniSectionExists("Main", file)) {
    Require(IniWriteString("Main", "FuzzKey", "value=1", file), "an accepted file can be written");
    Require(IniReadString("Main", "fuzzkey", "", file) == "value=1", "a written key reads back");
    Require(IniFormatProblem(file).empty(), "a written file is still accepted");
  }
  std::remove(file.c_str());
  return 0;
}

// An uploaded CSV line: fields split at the delimiter outside quotes.
int FuzzCsvSplitter(const uint8_t* data, size_t size) {
  const std::string_view line = Text(data, size);
  std::vector<std::string> fields;
  SplitCsvLine(fields, line, ';', '"');
  size_t delimiters = 0;
  for (char c : line) delimiters += c == ';';
  Require(!fields.empty() && fields.size() <= delimiters + 1, "one field more than delimiters at most");
  if (line.find('"') == std::string_view::npos) {
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) joined += (i ? ";" : "") + fields[i];
    Require(joined == line, "without quotes the fields give back the line");
  }
  return 0;
}

// A log text: no control character but the line breaks of an entry, each
// followed by its indent, no bidirectional control, and capped lines.
int FuzzLogText(const uint8_t* data, size_t size) {
  const std::string safe = LogSafeText(Text(data, size));
  size_t line_bytes = 0;
  for (size_t i = 0; i < safe.size(); ++i) {
    const auto c = static_cast<unsigned char>(safe[i]);
    if (c == '\r') {
      Require(safe.compare(i, 4, "\r\n  ") == 0, "a line break is followed by the indent");
      i += 3;
      line_bytes = 0;
      continue;
    }
    Require(c >= 0x20 && c != 0x7F, "no raw control characters");
    Require(!(c == 0xE2 && i + 2 < safe.size() && static_cast<unsigned char>(safe[i + 1]) == 0x80 &&
              (static_cast<unsigned char>(safe[i + 2]) >= 0xAA && static_cast<unsigned char>(safe[i + 2]) <= 0xAE)),
            "no bidirectional embedding or override");
    Require(++line_bytes <= 4 * kLogLineMaxChars + 3, "lines are capped");
  }
  return 0;
}
