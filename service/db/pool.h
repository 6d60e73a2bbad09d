#pragma once
// QuillbookDbPool hands out open connections to the threads of the service.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log_callback.h"
#include "connection.h"

// A connection of the pool could not open its database: SQLITE_FULL where
// it failed for want of room, else SQLITE_CANTOPEN, and the failure itself
// (SQLite's code and words, or those of the copy of the template, and the
// system's errno behind it). Its message is its description: the report of
// a request that met it says why.
class EOpenFailed : public EDatabase {
 public:
  EOpenFailed(int code, const std::string& path, QuillbookDbConnection::Failure failure)
      : EDatabase(Description(path, failure), code, Description(path, failure), std::string(), failure.systemErrno),
        failure(std::move(failure)) {}
  QuillbookDbConnection::Failure failure;

 private:
  static std::string Description(const std::string& path, const QuillbookDbConnection::Failure& failure) {
    return "cannot open the database " + path + (failure.words.empty() ? "" : ": " + failure.words);
  }
};

struct ConnectionUsage {
  std::unique_ptr<QuillbookDbConnection> connection;
  bool inUse = false;
  std::thread::id lastHolder;  // the thread that took it last
  std::uint64_t givenBack = 0;  // the pool's count of give-backs when it was given back last
};

class QuillbookDbPool {
 public:
  QuillbookDbPool() = default;
  // Only when no connection is handed out; closes every database.
  ~QuillbookDbPool();
  QuillbookDbPool(const QuillbookDbPool&) = delete;
  QuillbookDbPool& operator=(const QuillbookDbPool&) = delete;

  void SetPath(const std::string& path);
  // The template copied to a missing database (empty: the installation's).
  void SetTemplatePath(const std::string& path);

  // The free connection this thread had last (its memory and caches are
  // that thread's), else the first free one, else a new one opened on the path (under the
  // lock, with the schema upgrade and the default settings). A connection
  // whose open failed is not kept: Acquire throws EOpenFailed and the next
  // call tries again.
  QuillbookDbConnection* Acquire();
  // Frees the connection for the next Acquire; it forgets its current user
  // and internal mode (a later holder must never run with a stale user).
  void Release(QuillbookDbConnection* connection);

  // Closes free connections, the longest unused first, until no more are
  // open than were handed out at once since the previous call plus
  // `keepFree`; returns how many it closed. A burst of requests opens
  // connections that the load after it does not need, and each keeps its
  // caches (its page cache, the project tree, the schema) until it closes;
  // the threads take turns on the ones left.
  size_t CloseSurplus(size_t keepFree);
  // Makes every connection's waits for a lock give up and its statements
  // end (SQLITE_INTERRUPT), now and from now on: what runs on them fails
  // and rolls back, changing nothing. For the stop of the service, when
  // running requests would outlast its wait.
  void Interrupt() { interrupted_ = true; }
  bool Interrupted() const { return interrupted_.load(); }

  // Connections open, and handed out, at this moment.
  size_t Open();
  size_t Busy();
  // Connections handed out since the start.
  std::uint64_t Takes();

  // Copied into every new connection; set before the first Acquire.
  LogCallback logCallback;
  // The busy waits of new connections (tests shorten them).
  int busySleepMs = kBusySleepMs;
  int busyLimitMs = kBusyLimitMs;

 private:
  std::string path_;
  std::string templatePath_;
  std::atomic<bool> interrupted_{false};
  std::mutex lock_;
  std::mutex openLock_;  // one open at a time, outside lock_
  std::vector<ConnectionUsage> entries_;
  std::uint64_t takes_ = 0;
  std::uint64_t givenBack_ = 0;
  size_t busy_ = 0;
  size_t mostBusy_ = 0;  // most handed out at once since the last CloseSurplus
};

// Holds one pooled connection for a scope and gives it back on every path.
class PooledConnection {
 public:
  explicit PooledConnection(QuillbookDbPool& pool) : pool_(pool), connection_(pool.Acquire()) {}
  ~PooledConnection() {
    if (connection_ != nullptr) pool_.Release(connection_);
  }
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  QuillbookDbConnection& operator*() const { return *connection_; }
  QuillbookDbConnection* operator->() const { return connection_; }
  QuillbookDbConnection* get() const { return connection_; }

  // Gives the connection back while wait runs and takes one again after it,
  // also when wait throws (maybe another connection; it gets the user and
  // the mode of the one given back). A request that waits for something
  // else (its turn for a password check, the long requests' gate) then
  // holds no connection meanwhile, and waiting requests neither keep nor
  // open one each. Only between transactions. When taking one again fails,
  // its EDatabase is thrown and the guard holds nothing.
  void ReleaseWhile(const std::function<void()>& wait);

 private:
  QuillbookDbPool& pool_;
  QuillbookDbConnection* connection_;
};
