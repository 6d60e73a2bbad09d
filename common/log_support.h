#pragma once
// The exception report, the log-line date text and the size-limited append
// that the log writer and every catch handler use.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/dates.h"
#include "common/file_w.h"
#include "common/log_callback.h"

// "Exception of type <class> with message: <message>" CR LF, then the call
// stack lines of the last exception thrown on this thread, from the function
// that threw outwards, each + CR LF, at most maxLines of them (-1 = all);
// passed to the callback at level 2. Nothing when the callback is unset;
// never throws.
void LogException(const std::exception& e, const LogCallback& callback, int maxLines = -1);
// The report text itself (for callers that write it elsewhere).
std::string ExceptionReportText(const std::exception& e, int maxLines = -1);

// "YYYY-MM-DD hh:mm:ss" of a local date-time; fractions of a second dropped.
std::string DateTimeToLogText(TDateTime value);

// One log line: DateTimeToLogText(when) + " " + level + " " + text + CR LF.
// A text holding CR LF continues over several lines of the file.
std::string LogLineText(TDateTime when, int level, std::string_view text);

// Appends the text at the file's position; when the file then exceeds limit
// bytes, keeps only the bytes after the first line feed at or after
// size - limit / 2 (searched over at most 1000 bytes; none: from 1001 bytes
// after the search start) and leaves the position at the new end.
void AppendToLogFile(TFileW& file, std::string_view text, uint32_t limit = 65536);
