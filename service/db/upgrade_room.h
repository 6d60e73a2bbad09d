#pragma once
// The indexes of every entry that the schema upgrade makes, and the room
// they take: the upgrade writes them whole into the log at the opening, far
// more than its other changes, and a start without that room must say how
// much it lacks.
#include <cstdint>
#include <string>

struct EntryIndex {
  const char* name;
  const char* columns;  // of spendings, in the index's order
  // The upgrade to this version makes it; 0: any opening that finds it
  // missing does.
  int madeByVersion;
};
inline constexpr EntryIndex kEntryIndexes[] = {
    // The statistics read date, type, project, user and amount from this
    // index alone, never visiting the table.
    {"spendings_statistics", "date, spendingtype, project, user, amount", 0},
    {"spendings_project_date", "project, date", 0},
    {"spendings_date", "date", 144},
};

// The bytes the upgrade's indexes of the entries take in the database
// beside it (0 when it has them all, or cannot be read): each entry's record
// as SQLite stores its values, in pages filled as an index made in order
// fills them. Read from the file alone, without its log and without locks,
// as the room to read through the log may be what is missing: a figure to
// tell, never a finding.
std::uint64_t BytesTheUpgradeWrites(const std::string& databasePath);
