// The connection pool.
#include "pool.h"

QuillbookDbPool::~QuillbookDbPool() {
  for (auto& entry : entries_) entry.connection.reset();
}

void QuillbookDbPool::SetPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  path_ = path;
}

void QuillbookDbPool::SetTemplatePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  templatePath_ = path;
}

QuillbookDbConnection* QuillbookDbPool::Acquire() {
  std::lock_guard<std::mutex> guard(lock_);
  const std::thread::id me = std::this_thread::get_id();
  ConnectionUsage* chosen = nullptr;
  for (auto& entry : entries_) {
    if (entry.inUse) continue;
    if (chosen == nullptr || entry.lastHolder == me) chosen = &entry;
    if (entry.lastHolder == me) break;
  }
  if (chosen != nullptr) {
    chosen->inUse = true;
    chosen->lastHolder = me;
    return chosen->connection.get();
  }
  auto connection = std::make_unique<QuillbookDbConnection>();
  connection->logCallback = logCallback;
  connection->templatePath = templatePath_;
  connection->busySleepMs = busySleepMs;
  connection->busyLimitMs = busyLimitMs;
  connection->Open(path_);
  // A failed open is not kept: a passing cause (locked or full disk at
  // start) must not break every later request on this connection.
  if (!connection->open) throw EDatabase(SQLITE_CANTOPEN, "cannot open the database " + path_, std::string());
  entries_.push_back(ConnectionUsage{std::move(connection), true, me});
  return entries_.back().connection.get();
}

void QuillbookDbPool::Release(QuillbookDbConnection* connection) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : entries_) {
    if (entry.connection.get() == connection) {
      entry.inUse = false;
      // The user record belongs to the request that is ending.
      connection->currentUser = nullptr;
      connection->internal = false;
    }
  }
}
