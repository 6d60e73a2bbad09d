#pragma once
// The start report "startlog.txt" that the control panel reads: section
// [StartUp], OK 1 or 0, and ErrorMsg, why a start failed (one line).
#include <string>

// Replaces the file with the report, so that a reader meets the old report
// or the new one whole; the new file keeps a block as its own (on btrfs one
// not copied on write). Where no new file can be made (a data folder
// without room: the one start report the panel needs most), the report is
// written over the old one in the room that file has, its reason cut short
// where that room ends. False when neither could be done.
bool WriteStartReport(const std::string& file, bool ok, const std::string& errorMessage);
