#pragma once
// Every open connection of the server and where it stands in its life, and
// the choices the connection and body limits make: which connection gives
// way when a cap is reached, which bodies give their memory back when it is
// over budget, which connections have missed their head deadline or body
// rate, and which connection waiting for room comes in next. It closes a
// connection by handing it to the drop function (under its lock, so the
// socket is still open: the server library closes a socket only after it
// has reported the close to Close).
//
// A connection's life:
//   Waiting -> Head -> Body -> Running -> Answering -> Waiting (keep-alive)
//                               |  ^
//                     Checking -+  +- (the check is done)
//                     Holding (a wrong answer held back) -> Answering
// and, for a connection that found no room (not counted against any cap):
//   Refused -> Body -> AtDoor -> Running (let in) or Answering (503)
//
// At a cap, of the address holding the most connections, first an idle
// connection or a held wrong answer gives way, then the one that has made
// least progress (a head by the time it began, a body by how far behind
// the minimum rate it is). A held answer and a body are closed; a
// connection whose head has not come is refused instead (its client may
// have sent its request already). A request read whole (Checking, Running,
// Answering) never gives way: when nothing else can, the newcomer is
// refused. A newcomer is never its own address's victim before older
// connections are.
//
// A refused connection is not turned away at once: its request is read (a
// small one; a large body is answered 503) and then waits at the door for
// room at its address, in the order they came, and comes in as soon as one
// of the address's connections ends or may give way. Only when the door
// is full, its wait is over, or its address has no connection that could
// make room, is it answered 503. So a crowd from one
// address waits its turn instead of losing its requests to whoever
// reconnects fastest.
#include <chrono>
#include <cstddef>
#include <deque>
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
    // No room: the connection counts against no cap; its request waits at
    // the door once read (or is answered 503).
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
  // queued for it); the caller ends it at once. Wait: there was no room for
  // it; the caller reads the request (answering a body larger than
  // body_small_bytes with 503) and then asks Enter. Refuse: there was no
  // room and nothing at its address will make any; the caller answers 503
  // (it is being answered from now on).
  enum class Start { Go, Wait, Refuse, Gone };
  Start BodyStarted(Id id, Clock::time_point now);
  // The request of a connection that had to Wait is read whole. In: there
  // is room now (Running). Waiting: it waits at the door; the door function
  // tells later whether it was let in. Refused: the door is full; the caller
  // answers 503.
  enum class Entrance { In, Waiting, Refused };
  Entrance Enter(Id id, Clock::time_point now);
  // Called, under the table's lock, when a connection that waited at the
  // door comes in (let_in: the caller hands its request on, Running) or is
  // turned away (its wait is over, or the server stops: the caller answers
  // 503). The caller must take none of the table's calls meanwhile.
  void SetDoor(std::function<void(Id id, bool let_in)> door);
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
  // The connection may give way now (its wrong answer is held back): those
  // waiting at the door of its address may come in.
  void LetIn(Id id);
  // The reply has gone: the connection waits for its next request.
  void RequestDone(Id id, Clock::time_point now);
  void Close(Id id);
  // Drops the connections whose head is overdue and the bodies slower than
  // the minimum rate; turns away those that waited at the door too long.
  void Tick(Clock::time_point now);
  // Turns away every connection waiting at the door, and those that come
  // to it from now on.
  void TurnAwayAll();

  size_t OpenCount() const;
  size_t BodyBytes() const;

 private:
  enum class Phase { Waiting, Head, Body, Running, Checking, Holding, Answering, Refused, AtDoor };
  struct Entry {
    int fd = -1;
    std::string address;
    Phase phase = Phase::Waiting;
    bool counted = false;        // against the caps (else among the refused)
    bool served_before = false;  // a reply went out on it
    Clock::time_point since;     // when it opened, or its head or body began
    Clock::time_point head_due;  // Waiting, Head and Refused
    Clock::time_point door_due;  // AtDoor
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
  // Counts the entry against the caps, making room as a newcomer does;
  // false (and it is left uncounted) when there is none.
  bool Admit(Entry& entry);
  // The same for one refused before, which then leaves the refused.
  bool AdmitRefused(Entry& entry);
  // Lets in those waiting at the address's door, in turn, while there is
  // room for them. (address may be an entry's own: entries are only ever
  // erased by Close.)
  void LetInAt(const std::string& address);
  // Takes the entry out of its door line and tells the server (let_in, or
  // turned away).
  void LeaveDoor(Id id, Entry& entry, bool let_in);
  void OutOfLine(Id id, const Entry& entry);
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
  std::function<void(Id id, bool let_in)> door_;
  mutable std::mutex mutex_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, AddressLoad> per_address_;
  // Those waiting at each address's door, the first come first.
  std::unordered_map<std::string, std::deque<Id>> door_lines_;
  bool door_closed_ = false;
  size_t counted_ = 0;  // admitted, open and not dropped
  size_t refused_ = 0;  // refused (or at the door) and not yet closed
  size_t body_bytes_ = 0;
};
