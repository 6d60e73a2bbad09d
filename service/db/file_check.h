#pragma once
// The soundness of a database file, checked before anything opens it for
// use. The file is only read (a journal that a cut-off write left is played
// back on a private copy): one that is refused stays byte for byte as it
// was, with no switch to the write-ahead log, no upgrade, no default
// settings, and no new file beside it.
#include <string>
#include <vector>

// SQLite's quick check of the whole file: every page and record, without
// comparing the indexes with their tables. "" when it is sound or does not
// exist yet, else the first finding. Throws Exception when the file has a
// journal to play back and no copy can be made to play it back on (so
// does MissingTables).
std::string DatabaseDamage(const std::string& path);

// The tables that every version of this system's database has, in the
// order MissingTables names them.
const std::vector<std::string>& TablesOfEveryVersion();

// The tables of this system's database that the file lacks (none when it
// has them all or does not exist yet). Only those count that no upgrade
// makes: a file without them holds some other program's data.
std::vector<std::string> MissingTables(const std::string& path);
