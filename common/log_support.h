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

// The longest line of a log file, in characters, before its "..." (a long
// text from a client must not push everything else out of the log).
constexpr size_t kLogLineMaxChars = 2000;
// The most lines one log entry (an exception report) continues over.
constexpr size_t kLogEntryMaxLines = 40;
// The size past which a log file of the service is trimmed.
constexpr uint32_t kLogFileLimit = 65536;

// The text as it may stand in a log file: control characters (bytes below
// 0x20 and 0x7F) written as \xHH and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as \uHHHH, so no text can
// reorder or forge what a reader sees. A CR LF pair stays a line break, but
// the next line is indented by two blanks, so it can never pass for a line
// of its own. Each line is cut after kLogLineMaxChars characters with "...",
// the entry after kLogEntryMaxLines lines.
std::string LogSafeText(std::string_view text);

// One log line: DateTimeToLogText(when) + " " + level + " " +
// LogSafeText(text) + CR LF.
std::string LogLineText(TDateTime when, int level, std::string_view text);

// Appends the text at the file's position; when the file then exceeds limit
// bytes, keeps only the bytes after the first line feed at or after
// size - limit / 2 (searched over at most 1000 bytes; none: from 1001 bytes
// after the search start), with the pinned text (whole lines, such as the
// lines of the service's start) put back before them, and leaves the position
// at the new end.
void AppendToLogFile(TFileW& file, std::string_view text, uint32_t limit = kLogFileLimit,
                     std::string_view pinned = std::string_view());
