#include "common/log_support.h"

#include <cxxabi.h>

#include <cstdlib>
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

std::string LogLineText(TDateTime when, int level, std::string_view text) {
  std::string line = DateTimeToLogText(when) + " " + std::to_string(level) + " ";
  line.append(text);
  line += "\r\n";
  return line;
}

void AppendToLogFile(TFileW& file, std::string_view text, uint32_t limit) {
  if (!text.empty()) file.Write(text.data(), text.size());
  const uint64_t size = file.Size();
  if (size <= limit) return;
  const uint64_t start = size - limit / 2;
  uint64_t p = start + 1000;
  for (uint64_t pos = start; pos < start + 1000 && pos < size; ++pos) {
    char byte = 0;
    file.Seek(pos);
    if (file.Read(&byte, 1) == 1 && byte == '\n') {
      p = pos;
      break;
    }
  }
  const uint64_t keep = p + 1 < size ? size - p - 1 : 0;
  std::vector<char> buffer(keep);
  file.Seek(p + 1);
  if (keep > 0 && file.Read(buffer.data(), keep) != keep) {
    // A short read would copy garbage into the log: leave the file as it is.
    file.Seek(size);
    return;
  }
  file.Seek(0);
  if (keep > 0) file.Write(buffer.data(), keep);
  file.Truncate(keep);
}
