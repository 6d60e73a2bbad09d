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

  // A short note for the next holder, kept in the lock file: a full folder
  // still takes it, as the lock keeps a block of the file allocated for it.
  // False where it could not be written.
  bool LeaveNote(const std::string& note);
  // The note the last holder left ("" for none), which goes with it.
  std::string TakeNote();

 private:
  int fd_ = -1;
};
