#include "platform/sqlite/sqlite_library.h"

#include <sqlite3.h>

#include <mutex>

#include "platform/sqlite/log_index.h"

void StartSqliteLibrary() {
  static std::once_flag started;
  std::call_once(started, [] {
    // SQLite's memory statistics take one process-wide lock on every
    // allocation, which the pages and writers on their own connections would
    // queue for (parsing a statement allocates dozens of times). Nothing
    // here reads the statistics.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
    AllocateLogIndexBeforeMapping();
  });
}
