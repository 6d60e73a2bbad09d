#include "common/database_side_files.h"

std::vector<std::string> DatabaseSideFiles(const std::string& databasePath) {
  return {databasePath + "-wal", databasePath + "-shm", databasePath + "-journal"};
}
