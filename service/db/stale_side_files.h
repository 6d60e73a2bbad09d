#pragma once
// A database made anew where one is gone must not take in the side files
// the old one left (DatabaseSideFiles): SQLite would play an old log or
// journal into it, the pages of another database among its own.
#include <string>
#include <vector>

// Renames each side file found at `databasePath` to "<its name>.set-aside-
// <date>_<time>" beside it (kSetAsideMark), out of SQLite's way and kept for
// whoever wants what it holds until the control panel's Erase database
// removes it; a rename needs no room. Returns what it set aside
// ("quillbook.db-wal as quillbook.db-wal.set-aside-2026-12-16_08-00-00").
// Throws Exception naming a side file it could not set aside, and why.
std::vector<std::string> SetAsideStaleSideFiles(const std::string& databasePath);
