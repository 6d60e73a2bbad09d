#pragma once
// The files SQLite keeps beside a database: its log, the log's index and
// the journal of a write in progress. Left over where the database is gone,
// SQLite would play them into whatever database takes the name next.
#include <string>
#include <vector>

std::vector<std::string> DatabaseSideFiles(const std::string& databasePath);
