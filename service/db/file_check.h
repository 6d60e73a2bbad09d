#pragma once
// The soundness of a database file, checked before anything opens it for
// use (the file is only read).
#include <string>

// SQLite's quick check of the whole file: every page and record, without
// comparing the indexes with their tables. "" when it is sound or does not
// exist yet, else the first finding.
std::string DatabaseDamage(const std::string& path);
