#pragma once
// Every open connection of the server and where it stands in its life, and
// the choices the connection and body limits make: which connection gives
// way when a cap is reached, which bodies give their memory back when it is
// over budget, and which connections have missed their head deadline or
// body rate. It closes a connection by handing it to the drop function
// (under its lock, so the socket is still open: the server library closes
// a socket only after it has reported the close to Close).
//
// A connection's life:
//   Waiting -> Head -> Body -> Running -> Answering -> Waiting (keep-alive)
//                               |  ^
//                     Checking -+  +- (the check is done)
//                     Holding (a wrong answer held back) -> Answering
// and Refused (not counted against any cap) for a connection answered 503
// once its head comes, because there was no room for it.
//
// At a cap, of the address holding the most connections, first an idle
// connection or a held wrong answer gives way, then the one that has made
// least progress (a head by the time it began, a body by how far behind
// the minimum rate it is). A held answer and a body are closed; a
// connection whose head has not come is refused instead (its client may
// have sent its request already, and gets the 503). A request read whole
// (Checking, Running, Answering) never gives way: when nothing else can,
// the newcomer is refused. A newcomer is never its own address's victim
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
    // No room: the connection is answered 503 when its request head has
    // arrived (it counts against no cap meanwhile).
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
  // queued for it); the caller ends it at once. Refuse: there was no room
  // for it; the caller answers 503 (it is being answered from now on).
  enum class Start { Go, Refuse, Gone };
  Start BodyStarted(Id id, Clock::time_point now);
  // bytes more of the body arrived, and it needs `capacity` bytes of memory
  // in all. Discard: the budget (or the address's share of it) has no room
  // even after dropping the bodies that are behind the minimum rate; the
  // body's memory no longer counts, the caller frees it, reads the rest
  // without keeping it and answers 503. Gone: as for BodyStarted.
  enum class Verdict { Keep, Discard, Gone };
  Verdict BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now);
  // The request is read whole and handed on: to a worker (Running), to its
  // password check (Checking), or answered (Answering). No deadline runs
  // and it never gives way. A request whose wrong answer is held back
  // (Holding) may be closed at a cap.
  void Running(Id id);
  void Checking(Id id);
  void Holding(Id id);
  void Answering(Id id);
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
  enum class Phase { Waiting, Head, Body, Running, Checking, Holding, Answering, Refused };
  struct Entry {
    int fd = -1;
    std::string address;
    Phase phase = Phase::Waiting;
    bool counted = false;        // against the caps (else among the refused)
    bool served_before = false;  // a reply went out on it
    Clock::time_point since;     // when it opened, or its head or body began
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
  // Moves the entry out of the caps to the refused; the one refused
  // longest is dropped when there are too many. False when none could be.
  bool Refuse(Id id, Entry& entry);
  // Makes one connection (of this address when given) other than `keep`
  // give way; false when none may.
  bool MakeRoom(const std::string* address, const Entry& keep);
  // Drops the body furthest behind the minimum rate (of this address when
  // given) other than `keep`; false when no body is behind.
  bool DropSlowestBody(const std::string* address, const Entry& keep, Clock::time_point now);
  bool BehindRate(const Entry& entry, Clock::time_point now) const;
  // For a body, when one at the minimum rate would have sent what it has
  // (the earlier, the further behind it is); else `since`.
  Clock::time_point ProgressMark(const Entry& entry) const;
  void SetBodyBytes(Entry& entry, size_t bytes);
  // Takes the entry out of the counts and the budget.
  void CountOut(Entry& entry);
  void SetPhase(Id id, Phase phase);

  const HttpServerOptions options_;
  const std::function<void(Id id, int fd)> drop_;
  mutable std::mutex mutex_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, AddressLoad> per_address_;
  size_t counted_ = 0;  // admitted, open and not dropped
  size_t refused_ = 0;  // refused and not yet closed
  size_t body_bytes_ = 0;
};
