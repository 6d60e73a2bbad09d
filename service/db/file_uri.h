#pragma once
#include <string>

// The URI SQLite opens `path` by with the given query ("mode=ro"): only
// what the URI syntax reserves is escaped, the rest stays as it is.
std::string FileUri(const std::string& path, const char* query);
