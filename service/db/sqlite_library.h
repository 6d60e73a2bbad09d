#pragma once
// The process-wide settings of the SQLite library. They take effect only
// before the library starts, so every use of SQLite in the service calls
// this first (the file check opens the database before any connection).
void StartSqliteLibrary();
