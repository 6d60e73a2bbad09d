#pragma once
// "Erase database" and "Restore backup database": the database file
// "quillbook.db" of the data folder is deleted or replaced only while no
// service runs and no process holds it open, together with its journal files.
#include <string>
#include <vector>

#include "common/database_side_files.h"
#include "panel/logic/panel_prompts.h"

inline constexpr const char* kDatabaseFileName = "quillbook.db";

struct DatabaseHolder {
  int pid = 0;
  std::string program;  // the process's name; empty when it could not be read
  bool operator==(const DatabaseHolder&) const = default;
};

// The processes (other than ours) that have the database or one of its side
// files open, found through /proc.
std::vector<DatabaseHolder> DatabaseHolders(const std::string& databasePath);

// The refusal while no service runs but other programs hold the database.
std::string HeldDatabaseRefusal(const std::vector<DatabaseHolder>& holders);

// Whether the file begins with the SQLite header "SQLite format 3\0".
bool IsSqliteDatabaseFile(const std::string& path);

// The commands with their questions and messages. serviceState is the state
// of the last status query (kept by the window over failed queries).
void EraseDatabaseCommand(const std::string& dataDir, int serviceState, PanelPrompts& prompts);
void RestoreDatabaseCommand(const std::string& dataDir, int serviceState, PanelPrompts& prompts);
