#pragma once
// The files SQLite keeps beside a database: its log, the log's index and
// the journal of a write in progress. Left over where the database is gone,
// SQLite would play them into whatever database takes the name next.
#include <string>
#include <vector>

std::vector<std::string> DatabaseSideFiles(const std::string& databasePath);

// A side file left by a database that is gone is set aside before a new
// database takes the name: "<side file><kSetAsideMark><date>_<time>",
// with "-<n>" after a second one of the same second.
inline constexpr const char* kSetAsideMark = ".set-aside-";

// The side files set aside beside the database, found by their names, in
// the order of their names.
std::vector<std::string> SetAsideSideFiles(const std::string& databasePath);
