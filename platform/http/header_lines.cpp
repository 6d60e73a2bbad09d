#include "platform/http/header_lines.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

// RFC 9110, section 5.6.2.
bool IsToken(std::string_view name) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

// The library splits each header line where it lies in its read buffer:
// the name ends where the colon was, the value begins after the blanks
// that followed it. A folded line it appends to the name (not to the
// value, and without a blank), in a copy made elsewhere, so the name of a
// folded header no longer stands before its value on one line. Nothing in
// the values it reports shows the fold otherwise.
bool NameBeforeValue(const char* name, size_t name_size, const char* value) {
  const auto name_end = reinterpret_cast<std::uintptr_t>(name) + name_size;
  const auto value_start = reinterpret_cast<std::uintptr_t>(value);
  if (value == nullptr || value_start <= name_end) return false;
  // The colon, then the blanks before the value (the first other byte ends
  // the look, so it never leaves the line).
  const size_t gap = value_start - name_end;
  for (size_t i = 1; i < gap; ++i) {
    if (name[name_size + i] != ' ' && name[name_size + i] != '\t') return false;
  }
  return true;
}

MHD_Result CheckLine(void* cls, MHD_ValueKind, const char* name, size_t name_size, const char* value,
                     size_t) {
  if (name != nullptr && IsToken(std::string_view(name, name_size)) && NameBeforeValue(name, name_size, value)) {
    return MHD_YES;
  }
  *static_cast<bool*>(cls) = false;
  return MHD_NO;
}

}  // namespace

bool WellFormedHeaderLines(MHD_Connection* connection) {
  bool well_formed = true;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CheckLine, &well_formed);
  return well_formed;
}
