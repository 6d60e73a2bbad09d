#include "common/log_support.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "common/text.h"
#include "platform/stacktrace/stacktrace.h"

namespace {

std::string ClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace

std::string ExceptionReportText(const std::exception& e, int maxLines) {
  // Taken first: building the text must not replace the recorded stack.
  const std::vector<std::string> stack = LastExceptionCallStack();
  std::string text = "Exception of type " + ClassName(e) + " with message: " + e.what() + "\r\n";
  // The recorder already leaves out its own frames, so the list begins at
  // the function that threw: nothing is skipped here.
  for (size_t i = 0, number = 1; i < stack.size(); ++i, ++number) {
    if (maxLines != -1 && number > static_cast<size_t>(maxLines < 0 ? 0 : maxLines)) break;
    text += stack[i];
    text += "\r\n";
  }
  return text;
}

void LogException(const std::exception& e, const LogCallback& callback, int maxLines) {
  if (!callback) return;
  try {
    callback(LOG_ERROR, ExceptionReportText(e, maxLines));
  } catch (...) {
    // A failing log must not turn one error into two.
  }
}

std::string DateTimeToLogText(TDateTime value) { return IsoDateText(value) + " " + TimeOfDayText(value); }

namespace {

// The code point of the UTF-8 sequence at text[i] and its length; a byte
// that does not start a valid sequence counts as one character of its own.
char32_t CodePointAt(std::string_view text, size_t i, size_t& length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(i);
  length = 1;
  if (first < 0x80) return first;
  size_t extra = 0;
  char32_t value = 0;
  if ((first & 0xE0) == 0xC0) {
    extra = 1;
    value = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    extra = 2;
    value = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    extra = 3;
    value = first & 0x07;
  } else {
    return first;
  }
  if (i + extra >= text.size()) return first;
  for (size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return first;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  length = extra + 1;
  return value;
}

bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(std::string& out, unsigned value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HexDigit(value >> shift);
}

}  // namespace

std::string LogSafeText(std::string_view text) {
  std::string out;
  out.reserve(std::min<size_t>(text.size(), kLogLineMaxChars + 16));
  size_t lineChars = 0;
  size_t lines = 1;
  bool lineCut = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;
      if (++lines > kLogEntryMaxLines) {
        out += "\r\n  ...";
        break;
      }
      out += "\r\n  ";
      lineChars = 0;
      lineCut = false;
      continue;
    }
    size_t length = 1;
    const char32_t c = CodePointAt(text, i, length);
    if (lineCut) {
      i += length;
      continue;
    }
    if (lineChars == kLogLineMaxChars) {
      out += "...";
      lineCut = true;
      i += length;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned>(c), 2);
    } else if (IsBidiControl(c)) {
      out += "\\u";
      AppendHex(out, static_cast<unsigned>(c), 4);
    } else {
      out.append(text.substr(i, length));
    }
    ++lineChars;
    i += length;
  }
  return out;
}

std::string LogLineText(TDateTime when, int level, std::string_view text) {
  std::string line = DateTimeToLogText(when) + " " + std::to_string(level) + " ";
  line += LogSafeText(text);
  line += "\r\n";
  return line;
}

void AppendToLogFile(TFileW& file, std::string_view text, uint32_t limit, std::string_view pinned) {
  if (!text.empty()) file.Write(text.data(), text.size());
  const uint64_t size = file.Size();
  if (size <= limit) return;
  const uint64_t start = size - limit / 2;
  // The tail from the search start in one read (a log line's writer holds
  // the log's lock meanwhile): the line feed is sought in its first 1000
  // bytes, and what follows that line feed is kept.
  std::vector<char> tail(size - start);
  file.Seek(start);
  if (file.Read(tail.data(), tail.size()) != tail.size()) {
    // A short read would copy garbage into the log: leave the file as it is.
    file.Seek(size);
    return;
  }
  const char* feed = static_cast<const char*>(std::memchr(tail.data(), '\n', std::min<size_t>(tail.size(), 1000)));
  // Without one, what lies from 1001 bytes after the search start is kept.
  const size_t from = std::min(tail.size(), feed != nullptr ? static_cast<size_t>(feed - tail.data()) + 1 : 1001);
  const size_t keep = tail.size() - from;
  file.Seek(0);
  if (!pinned.empty()) file.Write(pinned.data(), pinned.size());
  if (keep > 0) file.Write(tail.data() + from, keep);
  file.Truncate(pinned.size() + keep);
}
