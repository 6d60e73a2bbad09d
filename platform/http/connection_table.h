#pragma once
// Every open connection of the server and what it is doing, and the choices
// the connection and body limits make: which connection gives way when a
// cap is reached, which bodies give their memory back when it is over
// budget, and which connections have missed their head deadline or body
// rate. It drops a connection by handing it to the drop function (under its
// lock, so the socket is still open: the server library closes a socket
// only after it has reported the close to Close).
//
// At a cap every kind of connection but one whose handler is running can
// give way: the address holding the most connections gives one, and of
// its connections the one with least to lose goes first (an idle one, or a
// reply held back), then the one that has made least progress (a head or a
// body behind the minimum rate for its age, a request parked for a password
// check since longest). A newcomer is never its own address's victim
// before older connections are.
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

  ConnectionTable(const HttpServerOptions& options, std::function<void(Id id, int fd)> drop);

  enum class Admission {
    Admitted,
    // No connection could give way: the connection is answered 503 when
    // its request head has arrived (it counts against no cap meanwhile).
    Refused,
    // Not even that: dropped at once.
    Dropped,
  };
  // A new connection, waiting for its first request. It stays in the table
  // until Close, whatever the admission.
  Admission Open(Id id, int fd, const std::string& address, Clock::time_point now);
  // The request line has arrived; the head's deadline still runs.
  void HeadStarted(Id id, Clock::time_point now);
  // The head is complete: the body, if any, starts to arrive. Gone: the
  // connection was dropped meanwhile (the library may still read bytes
  // queued for it); the caller ends it at once. Refuse: it was admitted as
  // Refused; the caller answers 503.
  enum class Start { Go, Refuse, Gone };
  Start BodyStarted(Id id, Clock::time_point now);
  // bytes more of the body arrived, and it needs `capacity` bytes of memory
  // in all. Discard: the budget (or the address's share of it) has no room
  // even after dropping the bodies that are behind the minimum rate; the
  // body's memory no longer counts, the caller frees it, reads the rest
  // without keeping it and answers 503. Gone: as for BodyStarted.
  enum class Verdict { Keep, Discard, Gone };
  Verdict BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now);
  // Answered or handed to the handler: no deadline runs, nothing is dropped.
  void Serving(Id id);
  // The handler waits for work done elsewhere (Parked) or its reply is held
  // back (Holding): the connection may give way at a cap.
  void Parked(Id id);
  void Holding(Id id);
  // The handler is done with the request: its body's memory is free.
  void BodyReleased(Id id);
  // The reply has gone: the connection waits for its next request.
  void RequestDone(Id id, Clock::time_point now);
  void Close(Id id);
  // Drops the connections whose head is overdue and the bodies slower than
  // the minimum rate.
  void Tick(Clock::time_point now);

  size_t OpenCount() const;
  size_t BodyBytes() const;

 private:
  enum class Phase { Waiting, Head, Body, Serving, Parked, Holding, Refused };
  struct Entry {
    int fd = -1;
    std::string address;
    Phase phase = Phase::Waiting;
    bool served_before = false;  // a reply went out on it
    Clock::time_point since;     // when the phase began
    Clock::time_point head_due;  // Waiting, Head and Refused
    Clock::time_point window_start;
    size_t window_bytes = 0;
    size_t received = 0;    // of the body so far
    size_t body_bytes = 0;  // counted against the budget
    bool discarding = false;
    bool dropped = false;
  };
  struct AddressLoad {
    size_t connections = 0;
    size_t body_bytes = 0;
  };

  Entry* Find(Id id);
  void Drop(Id id, Entry& entry);
  // Drops one connection that may give way to a new one (of this address
  // when given), other than `keep`; false when there is none.
  bool MakeRoom(const std::string* address, const Entry& keep);
  // Drops the body furthest behind the minimum rate (of this address when
  // given) other than `keep`; false when no body is behind.
  bool DropSlowestBody(const std::string* address, const Entry& keep, Clock::time_point now);
  bool BehindRate(const Entry& entry, Clock::time_point now) const;
  // When a body at the minimum rate would have sent what this one has: the
  // earlier, the further behind it is.
  Clock::time_point ProgressMark(const Entry& entry) const;
  void SetBodyBytes(Entry& entry, size_t bytes);
  // Takes the entry out of the counts and the budget.
  void CountOut(Entry& entry);

  const HttpServerOptions options_;
  const std::function<void(Id id, int fd)> drop_;
  mutable std::mutex mutex_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, AddressLoad> per_address_;
  size_t counted_ = 0;  // admitted, open and not dropped
  size_t refused_ = 0;  // admitted as Refused, waiting for their head
  size_t body_bytes_ = 0;
};
