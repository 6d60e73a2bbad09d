#pragma once
// The process-wide settings of the SQLite library. They take effect only
// before the library starts, so every program calls this before it opens
// its first database (the service's file check opens one before any
// connection, the control panel when it brings a backup's log into it).
// Among them: every page of a log's index is allocated before SQLite maps
// it (log_index.h), so that a full data folder never ends the process.
void StartSqliteLibrary();
