#pragma once
// The one service of a data folder: an exclusive lock on a lock file in the
// folder, held for the life of the process (the system releases it when the
// process ends, however it ends). A second service on the same folder finds
// it taken and must leave the folder alone: its start report and its logs
// belong to the service that holds the lock.
#include <string>

inline constexpr const char* kServiceLockFile = "ZQService.lock";

class DataFolderLock {
 public:
  DataFolderLock() = default;
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  enum class Outcome { Held, InUse, Failed };
  // Takes the lock of folder (ends with "/"); Held also when this object
  // already holds it. InUse: another process holds it. Failed: the lock
  // file cannot be opened (the folder is missing or not writable).
  Outcome Acquire(const std::string& folder);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
