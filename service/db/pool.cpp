// The connection pool.
#include "pool.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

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
  std::string path;
  std::string templatePath;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const std::thread::id me = std::this_thread::get_id();
    ConnectionUsage* chosen = nullptr;
    for (auto& entry : entries_) {
      if (entry.inUse) continue;
      if (chosen == nullptr || entry.lastHolder == me) chosen = &entry;
      if (entry.lastHolder == me) break;
    }
    ++takes_;
    // Handed out from here on, also while it opens.
    mostBusy_ = std::max(mostBusy_, ++busy_);
    if (chosen != nullptr) {
      chosen->inUse = true;
      chosen->lastHolder = me;
      return chosen->connection.get();
    }
    path = path_;
    templatePath = templatePath_;
  }
  // Opened outside the pool's lock: the open checks the schema and may write
  // its settings, so it can wait for another program's write lock, and the
  // requests that find a free connection meanwhile must not wait with it.
  // Opens take turns among themselves, as the first makes the file.
  auto connection = std::make_unique<QuillbookDbConnection>();
  connection->logCallback = logCallback;
  connection->templatePath = templatePath;
  connection->busySleepMs = busySleepMs;
  connection->busyLimitMs = busyLimitMs;
  connection->interrupted = &interrupted_;
  {
    std::lock_guard<std::mutex> turn(openLock_);
    // Once the stop has interrupted the pool nothing opens: the requests
    // that wait for their turn to open give up at once instead of holding
    // up the stop one open after the other.
    if (!interrupted_) connection->Open(path);
  }
  std::lock_guard<std::mutex> guard(lock_);
  // A failed open is not kept: a passing cause (locked or full disk at
  // start) must not break every later request on this connection.
  if (!connection->open) {
    --busy_;
    // The request that asked is turned away like any other the stop
    // interrupts; so is one whose open the interruption ended.
    if (interrupted_) {
      throw EInterrupted(SQLITE_INTERRUPT, "the stop of the service interrupted the open of " + path, std::string());
    }
    // SQLite's own word for a folder without room for what the open writes.
    throw EOpenFailed(connection->failedForWantOfRoom ? SQLITE_FULL : SQLITE_CANTOPEN, path, connection->lastFailure);
  }
  entries_.push_back(ConnectionUsage{std::move(connection), true, std::this_thread::get_id(), 0});
  return entries_.back().connection.get();
}

void QuillbookDbPool::Release(QuillbookDbConnection* connection) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : entries_) {
    if (entry.connection.get() == connection) {
      if (entry.inUse) --busy_;
      entry.inUse = false;
      entry.givenBack = ++givenBack_;
      // The user record belongs to the request that is ending.
      connection->currentUser = nullptr;
      connection->internal = false;
      connection->failedForWantOfRoom = false;
    }
  }
}

size_t QuillbookDbPool::CloseSurplus(size_t keepFree) {
  std::vector<std::unique_ptr<QuillbookDbConnection>> closing;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ConnectionUsage*> free;
    for (auto& entry : entries_) {
      if (!entry.inUse) free.push_back(&entry);
    }
    std::sort(free.begin(), free.end(),
              [](const ConnectionUsage* a, const ConnectionUsage* b) { return a->givenBack < b->givenBack; });
    const size_t wanted = mostBusy_ + keepFree;
    for (size_t i = 0; i < free.size() && entries_.size() - closing.size() > wanted; ++i) {
      closing.push_back(std::move(free[i]->connection));
    }
    std::erase_if(entries_, [](const ConnectionUsage& entry) { return entry.connection == nullptr; });
    mostBusy_ = busy_;
  }
  // Closed outside the lock: the requests meanwhile take and give back the others.
  return closing.size();
}

size_t QuillbookDbPool::Open() {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

size_t QuillbookDbPool::Busy() {
  std::lock_guard<std::mutex> guard(lock_);
  return busy_;
}

std::uint64_t QuillbookDbPool::Takes() {
  std::lock_guard<std::mutex> guard(lock_);
  return takes_;
}

void PooledConnection::ReleaseWhile(const std::function<void()>& wait) {
  if (connection_->openRead != nullptr || connection_->holdsWriterTurn)
    throw std::logic_error("a connection inside a transaction cannot be given back");
  User* const user = connection_->currentUser;
  const bool internal = connection_->internal;
  pool_.Release(connection_);
  connection_ = nullptr;
  std::exception_ptr failure;
  try {
    wait();
  } catch (...) {
    failure = std::current_exception();
  }
  connection_ = pool_.Acquire();
  connection_->currentUser = user;
  connection_->internal = internal;
  if (failure) std::rethrow_exception(failure);
}
