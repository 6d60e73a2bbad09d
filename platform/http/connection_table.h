#pragma once
// Every open connection of the server and where it stands in its life, and
// the choices the connection and body limits make: which connection gives
// way when a cap is reached (give_way.h), which bodies give their memory
// back when it is over budget, which connections are too slow for their
// deadlines or the minimum rate (arrival_pace.h) or idle too long, and
// which connection waiting for room comes in next.
//
// A connection is judged by what has come on it, never by the clock alone,
// and never before what its client has sent is read: a connection whose
// socket holds unread bytes is neither closed nor taken for stalled (the
// service may be the one behind).
//
// What the table decides for other connections than the caller's (one let
// in from the door, a request turned away, a held answer closed) it returns
// as Moves: the server acts on them after the table's lock is let go. Only
// the socket of a connection it closes is shut under the lock (the end
// function: socket calls, nothing more), because the server library closes
// a socket only after it has reported the close to Close, so the socket
// cannot have been reused meanwhile.
//
// A connection's life:
//   Waiting -> Head -> Body -> Queued -> Running -> Answering -> Waiting
//                               |  ^                 (keep-alive)
//                       Parked -+  +- (the check is done)
//                       Holding (a wrong answer held back) -> Answering
// and, for a connection that found no room (it counts against no cap):
//   Outside -> Body -> Queued (room made once it is read), or AtDoor ->
//   Queued (let in), or Answering (503)
//
// Who gives way at each cap, and how, is the table in front_door.md. A
// connection that found no room is not turned away at once: its request is
// read and waits at the door of its address, in the order they came, until
// one of the address's connections ends or may give way; so a crowd from
// one address waits its turn instead of losing its requests to whoever
// reconnects fastest.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/http/arrival_pace.h"
#include "platform/http/door.h"
#include "platform/http/give_way.h"
#include "platform/http/http_server_options.h"
#include "platform/http/socket_bytes.h"

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = const void*;

  // What the server does, after the call, for connections other than the
  // caller's.
  struct Moves {
    std::vector<Id> let_in;       // waited at the door: its request goes on to its line
    std::vector<Id> turned_away;  // waited at the door: answered 503
    // Waited in its line or for its password check, gave way at the total
    // cap and was withdrawn from there: answered 503.
    std::vector<Id> gave_way;
    std::vector<Id> closed;  // closed while its answer was held back
    bool Empty() const { return let_in.empty() && turned_away.empty() && gave_way.empty() && closed.empty(); }
  };

  // The connections the table closed since the last count, by why; the
  // service logs them with their count.
  struct Closes {
    // To make room, told 503 first (but over HTTPS, where nothing can be
    // written but by the library).
    size_t outside = 0;      // outside beyond the places, its request not come in time
    size_t for_memory = 0;   // a stalled body, for the bodies' memory
    // Without a status line.
    size_t held_answers = 0;  // a held wrong answer, at a cap
    size_t late_heads = 0;    // a request head not whole by its deadline
    size_t slow_bodies = 0;   // a body behind the minimum rate, or nothing come for the idle time
    size_t Total() const { return outside + for_memory + held_answers + late_heads + slow_bodies; }
  };

  // How the table ends a connection. Now: its socket is shut both ways (a
  // client too slow for a deadline, a held answer). Gently: only its sending
  // side is shut, and what its client still sends is read and thrown away
  // until the client closes or linger_time is over; then Now. TellBusy and
  // TellStopping: as Gently, first telling it 503 "The server is busy" or
  // "The service is stopping" (its client may be writing a request just
  // now).
  enum class Ending { Now, Gently, TellBusy, TellStopping };
  // end shuts a connection's socket as told; bytes tells what its client
  // has sent (SocketBytesOf); withdraw takes a request that only waits out
  // of where it waits (its line, or parking), false when it has just
  // started or resumed: then it does not give way. Each runs under the
  // table's lock, so it must not call back into the table.
  ConnectionTable(const HttpServerOptions& options, std::function<void(Id id, int fd, Ending ending)> end,
                  std::function<SocketBytes(int fd)> bytes, std::function<bool(Id id)> withdraw);

  enum class Admission {
    Admitted,
    // No room: the connection counts against no cap; its request waits at
    // the door once read (or is turned away).
    Outside,
  };
  // A new connection, waiting for its first request. It stays in the table
  // until Close, whatever the admission. address is the client's address
  // key (ClientAddressKey).
  Admission Open(Id id, int fd, const std::string& address, Clock::time_point now, Moves& moves);
  // The request line has arrived; the head's deadline still runs.
  void HeadStarted(Id id, Clock::time_point now);
  // The head is complete: the body, if any, starts to arrive (small: it is
  // declared no larger than body_small_bytes), and the request's client is
  // known as far as its head tells (client: its line's name; signed_in: a
  // signed-in user's). Gone: the connection was ended meanwhile (the
  // library may still read bytes queued for it); the caller ends it at
  // once. Go: it is read, then asks Enter. TurnAway: there was no room for
  // its large body; the caller answers 503 (it is being answered from now
  // on). One without room whose body is small is read (Go), and asks Enter
  // once read.
  enum class Start { Go, TurnAway, Gone };
  Start BodyStarted(Id id, bool small, const std::string& client, bool signed_in, Clock::time_point now,
                    Moves& moves);
  // The request is read whole. In: it waits in its client's line for a
  // worker (client: the line's name, by which the total cap counts
  // connections); the caller hands it on. Waiting: there was no room, and
  // it waits at the door; Moves tell later whether it was let in.
  // TurnedAway: the door is full or closed; the caller answers 503.
  enum class Entrance { In, Waiting, TurnedAway };
  Entrance Enter(Id id, const std::string& client, bool signed_in, Clock::time_point now, Moves& moves);
  // bytes more of the body arrived, and it needs `capacity` bytes of memory
  // in all. Discard: the budget (or the address's share of it) has no room
  // even after ending the bodies that are stalled; the body's memory no
  // longer counts, the caller frees it, reads the rest without keeping it
  // and answers 503. Gone: as for BodyStarted.
  enum class Verdict { Keep, Discard, Gone };
  Verdict BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now);
  // Waits in its client's line for a worker again (let in from the door, or
  // its password check done).
  void Queued(Id id, const std::string& client, bool signed_in);
  // On a worker, or answered: no deadline runs and it never gives way.
  void Running(Id id);
  void Answering(Id id);
  // Waits for its password check.
  void Parked(Id id);
  // Its wrong answer is held back: it may be closed at a cap, and those
  // waiting at the door of its address may come in.
  Moves Holding(Id id);
  // The handler is done with the request: its body's memory is free.
  void BodyReleased(Id id);
  // The reply has gone: the connection waits for its next request.
  Moves RequestDone(Id id, Clock::time_point now);
  Moves Close(Id id);
  // Ends the connections too slow for their deadlines or idle too long,
  // and those closed gently whose linger is over; turns away those that
  // waited at the door too long.
  Moves Tick(Clock::time_point now);
  // Turns away every connection waiting at the door, and those that come
  // to it from now on.
  Moves TurnAwayAll();

  // Some client has sent a request that is not answered yet (read or not,
  // but not a stalled head or body), or may be sending one (it was heard
  // from within quiet_before_closing, and was not told of the stop): the
  // stop lets them be answered. Where the stop cannot tell a client on its
  // socket (over TLS only the library writes), a connection waiting for a
  // request is also owed while bytes of its client came within the quiet
  // time: the library may hold them unseen (its handshake, or a request
  // read but not yet parsed).
  bool OwesAnswers(Clock::time_point now, bool can_tell = true) const;

  // For the stop: ends, telling them the service stops, the connections
  // that wait for a request (new, or kept alive) with nothing of one come
  // yet, and with arriving (at the stop's end) also those whose request is
  // still coming (a head or a body), which will not be read.
  void TellOfTheStop(bool arriving);
  // Connections ended whose clients have not closed yet.
  size_t EndedStillOpen() const;

  // Admitted (counted against the caps).
  size_t OpenCount() const;
  size_t BodyBytes() const;
  // The closes made since the last call.
  Closes TakeCloses();

 private:
  enum class Phase { Waiting, Head, Body, Queued, Running, Parked, Holding, Answering, Outside, AtDoor };
  // Where a connection counts: against the caps, among those outside, or
  // nowhere (it gave way and is being answered, or is ended).
  enum class Place { Admitted, Outside, Leaving };
  struct Entry;
  struct AddressLoad {
    size_t connections = 0;
    size_t body_bytes = 0;
    std::vector<Entry*> admitted;  // so that its cap weighs only its own
  };
  struct ClientLoad {
    std::vector<Entry*> admitted;
    size_t kept = 0;  // a signed-in user's kept connections (connections_kept_per_user)
  };
  struct Entry {
    Id id = nullptr;
    int fd = -1;
    std::string address;
    std::string client;      // the line of its latest request; the address before one
    bool signed_in = false;  // its latest request's client is a signed-in user
    bool kept = false;       // admitted, one of a signed-in user's few
    Phase phase = Phase::Waiting;
    Place place = Place::Outside;
    bool served_before = false;  // a reply went out on it
    bool spoke = false;          // a request line has come since it opened or its last reply
    Clock::time_point since;     // when it opened, its last reply went, or its head or body began
    Clock::time_point head_due;  // the whole head, from when it opened or its last reply went
    // How the bytes of its request come: a head (not seen before it is
    // whole) within the quiet time, a body at the minimum rate.
    ArrivalPace pace;
    // Bytes of its request were found waiting unread in its socket: it is
    // on its way until then (the service is behind, not its client), and
    // its socket is not asked again before.
    Clock::time_point unread_until;
    size_t body_bytes = 0;    // counted against the budget
    bool small_body = false;  // declared no larger than body_small_bytes
    bool discarding = false;
    bool ended = false;
    Clock::time_point linger_due;  // ended gently: ended Now then, unless closed before
    Clock::time_point looked_at;   // its socket last asked whether its client left
    // While admitted, its side's counts, so that weighing every connection
    // at a cap looks nothing up (the maps' nodes stay put while it counts
    // in them), and its places in the lists of the admitted.
    ClientLoad* client_load = nullptr;
    AddressLoad* address_load = nullptr;
    size_t admitted_slot = 0;
    size_t address_slot = 0;
    size_t client_slot = 0;
  };

  Entry* Find(Id id);
  // Ends the entry's connection: it no longer counts anywhere.
  void End(Id id, Entry& entry, Moves& moves, Ending ending);
  // Counts the entry against the caps, making room as a newcomer does
  // (make_room) or only where there is room; false (and it stays where it
  // was) when there is none.
  bool Admit(Entry& entry, Moves& moves, bool make_room = true);
  // Lets in those waiting at the address's door, in turn (a signed-in
  // user's within his few first), while there is room for them. (address
  // may be an entry's own: entries are only ever erased by Close.)
  void LetInAt(const std::string& address, Moves& moves);
  // A connection of address that counted ended: its room goes to the first
  // waiting at that address's door; at the total cap (before it ended) to
  // those waiting at the doors, a signed-in user's within his few first,
  // then of the side holding the least.
  void RoomCameFree(const std::string& address, bool at_total_cap, Moves& moves);
  void LetInLightestFirst(Moves& moves);
  bool AtTotalCap() const;
  // Takes the entry out of its door line: let in, or turned away.
  void LeaveDoor(Id id, Entry& entry, bool let_in, Moves& moves);
  // Moves the entry outside the caps.
  void MoveOutside(Entry& entry);
  // While more wait outside than their places, tells those whose requests
  // have not come in time that the server is busy and closes them, of the
  // addresses with the most outside first (the clock's rounds).
  void TrimOutside(Moves& moves);
  // Makes one connection (of this address when given, else of anyone, by
  // the rules of give_way.h) other than `keep` give way; false when none
  // may.
  bool MakeRoom(const std::string* address, const Entry& keep, Moves& moves);
  bool MakeRoomAtAddressCap(const Entry& keep, Moves& moves);
  bool MakeRoomAtTotalCap(const Entry& keep, Moves& moves);
  // The one chosen gives way, unless bytes of its request wait unread (it
  // is on its way from then on) or it has just started: false then.
  bool TryGiveWay(Entry& entry, Moves& moves);
  // Ranks the admitted into the room lines.
  void RankRoom();
  // An admitted entry's standing changed: it takes its place in the room
  // lines, if they are ranked (an earlier place of it no longer counts).
  void Restand(Entry& entry);
  void SetPhase(Entry& entry, Phase phase);
  // The victim MakeRoom chose makes room as its phase allows.
  void GiveWay(Id id, Entry& entry, Moves& moves);
  // Ends stalled bodies, the one that brought least of late first, until
  // `growth` more bytes of `keep`'s body fit its address's share and the
  // budget; false when they still do not.
  bool EndStalledBodies(Entry& keep, size_t growth);
  bool BodyFits(const Entry& entry, size_t growth) const;

  // ---- judging a connection by what has come on it ----
  // Its request is on its way: a new connection, a head, a body (not an
  // idle keep-alive one).
  bool OnItsWay(const Entry& entry) const;
  // Kept alive, and nothing of its next request has come.
  bool IdleAfterReply(const Entry& entry) const;
  // What no right client holds for long: a held wrong answer, or a request
  // on its way whose bytes have stalled or are behind the minimum rate (as
  // far as they were read: the caller asks WaitsUnread before it acts).
  bool Stalled(const Entry& entry) const;
  // Bytes of its request wait unread in its socket (asked once per quiet
  // time at most): the one place the table asks, so that every loop that
  // passes over such a connection passes over it once.
  bool WaitsUnread(Entry& entry);
  // Outside, and its request has not come in time: stalled, or idle after
  // its reply for the quiet time.
  bool Overdue(const Entry& entry) const;
  // One of a signed-in user's few connections (connections_kept_per_user),
  // or a newcomer that would be.
  bool Kept(const Entry& entry) const;
  give_way::Standing StandingOf(const Entry& entry) const;
  // What the entry's side holds: its client's connections, or its
  // address's when those are more (a newcomer whose request is not read
  // yet is known only by its address).
  size_t Load(const Entry& entry) const;
  // The latest time any call brought (for decisions of calls that bring none).
  void Heard(Clock::time_point now);
  // Ends what the clock ends of the entry (Tick).
  void Expire(Id id, Entry& entry, Clock::time_point now, Moves& moves);

  void SetBodyBytes(Entry& entry, size_t bytes);
  // Counts the entry against the caps, or takes it out of them and the
  // budget, to `place`.
  void CountIn(Entry& entry);
  void CountOut(Entry& entry, Place place);
  void StartBody(Entry& entry, bool small, Clock::time_point now);
  void SetClient(Entry& entry, const std::string& client, bool signed_in);
  // An admitted entry counts in its client's count, or no longer does (a
  // signed-in user's connection is kept while he holds fewer kept ones than
  // his few, and when a kept one leaves, another of his takes its place).
  void CountClient(Entry& entry);
  void UncountClient(Entry& entry);
  void SetPhase(Id id, Phase phase);

  const HttpServerOptions options_;
  const std::function<void(Id id, int fd, Ending ending)> end_;
  const std::function<SocketBytes(int fd)> bytes_;
  const std::function<bool(Id id)> withdraw_;
  Clock::time_point latest_now_;
  mutable std::mutex mutex_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, AddressLoad> per_address_;
  std::unordered_map<std::string, ClientLoad> per_client_;
  std::vector<Entry*> admitted_;  // those that count against the caps
  // The bodies that hold memory of the budget (a few of the connections).
  std::unordered_set<Entry*> with_body_bytes_;
  // At the total cap, those that may give way to anyone, ranked by the
  // rules of give_way.h, each class in a line of its own, the first first:
  // a newcomer takes the first that still stands where it was ranked and
  // may give way to him, so that a connect at the full cap costs a few
  // steps, not a walk of the table. Ranked again once the table's clock has
  // moved on a round (stalls come with time); in between, each connection
  // whose standing changes takes its place in them.
  struct RoomLine {
    std::vector<std::pair<give_way::RoomKey, Id>> ranked;
    size_t next = 0;  // those before it have given way or moved on
  };
  std::vector<RoomLine> room_lines_;  // empty: not ranked
  Clock::time_point ranked_at_;
  size_t room_busiest_ = 0;  // what the side holding the most held then
  Door door_;
  size_t outside_ = 0;  // outside (or at the door) and not yet ended
  size_t body_bytes_ = 0;
  // Ended gently and not closed yet, the first ended first: they hold the
  // library's connections, so no more than the places outside linger.
  std::deque<Id> lingering_;
  Closes closes_;
};
