#pragma once
// Every open connection of the server and what it is doing, and the choices
// the connection and body limits make: which connection gives way when a
// cap is reached, which bodies are dropped when their memory is over budget,
// and which connections have missed their head deadline or body rate. It
// drops a connection by handing its socket to the drop function (under its
// lock, so the socket is still open: the server library closes a socket only
// after it has reported the close to Close).
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/http/http_server_options.h"

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = const void*;

  ConnectionTable(const HttpServerOptions& options, std::function<void(int fd)> drop);

  // A new connection, waiting for its first request. False when it was
  // refused (dropped at once: every connection in its way is busy); it stays
  // in the table until Close either way.
  bool Open(Id id, int fd, const std::string& address, Clock::time_point now);
  // The request line has arrived; the head's deadline still runs.
  void HeadStarted(Id id, Clock::time_point now);
  // A dropped connection may still have bytes queued, which the library
  // reads before it sees the end: the calls below return false for it, and
  // the caller then ends the connection at once.
  //
  // The head is complete: the body, if any, starts to arrive.
  bool BodyStarted(Id id, Clock::time_point now);
  // bytes more of the body arrived, and it needs `capacity` bytes of memory
  // in all. False also when the budget has no room for it even after
  // dropping the stalest other bodies: the caller ends the request without
  // taking more memory.
  bool BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now);
  // Answered or handed to the handler: no deadline runs, nothing is dropped.
  void Serving(Id id);
  // The reply has gone: its body memory is free, and the connection waits
  // for its next request.
  void RequestDone(Id id, Clock::time_point now);
  void Close(Id id);
  // Drops the connections whose head is overdue and the bodies slower than
  // the minimum rate.
  void Tick(Clock::time_point now);

  size_t OpenCount() const;
  size_t BodyBytes() const;

 private:
  enum class Phase { Waiting, Head, Body, Serving };
  struct Entry {
    int fd = -1;
    std::string address;
    Phase phase = Phase::Waiting;
    Clock::time_point since;     // when the phase began
    Clock::time_point head_due;  // Waiting and Head
    Clock::time_point last_moved;
    Clock::time_point window_start;
    size_t window_bytes = 0;
    size_t body_bytes = 0;  // counted against the budget
    bool dropped = false;
  };

  Entry* Find(Id id);
  void Drop(Entry& entry);
  // Drops one connection that may give way to a new one (of this address
  // when given), other than `keep`; false when there is none.
  bool MakeRoom(const std::string* address, const Entry& keep);
  void SetBodyBytes(Entry& entry, size_t bytes);
  // Takes the entry out of the counts and the budget.
  void CountOut(Entry& entry);

  const HttpServerOptions options_;
  const std::function<void(int fd)> drop_;
  mutable std::mutex mutex_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, size_t> per_address_;
  size_t counted_ = 0;  // open and not dropped
  size_t body_bytes_ = 0;
};
