#include "platform/http/connection_table.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace {

template <typename Map>
void Decrement(Map& counts, const std::string& key) {
  const auto found = counts.find(key);
  if (found != counts.end() && --found->second == 0) counts.erase(found);
}

}  // namespace

ConnectionTable::ConnectionTable(const HttpServerOptions& options, std::function<void(Id id, int fd)> drop,
                                 std::function<bool(int fd)> unread, std::function<bool(Id id)> withdraw)
    : options_(options),
      drop_(std::move(drop)),
      unread_(std::move(unread)),
      withdraw_(std::move(withdraw)),
      door_(options.max_at_door_per_address, options.door_wait) {}

void ConnectionTable::Heard(Clock::time_point now) { latest_now_ = std::max(latest_now_, now); }

ConnectionTable::Entry* ConnectionTable::Find(Id id) {
  const auto found = entries_.find(id);
  return found == entries_.end() || found->second.dropped ? nullptr : &found->second;
}

void ConnectionTable::SetBodyBytes(Entry& entry, size_t bytes) {
  body_bytes_ = body_bytes_ - entry.body_bytes + bytes;
  if (entry.place == Place::Admitted) {
    AddressLoad& load = per_address_[entry.address];
    load.body_bytes = load.body_bytes - entry.body_bytes + bytes;
  }
  entry.body_bytes = bytes;
}

void ConnectionTable::CountOut(Entry& entry, Place place) {
  SetBodyBytes(entry, 0);
  if (entry.place == Place::Outside) --outside_;
  if (entry.place == Place::Admitted) {
    --admitted_;
    const auto load = per_address_.find(entry.address);
    if (load != per_address_.end() && --load->second.connections == 0) per_address_.erase(load);
    Decrement(per_client_, entry.client);
  }
  entry.place = place;
  if (place == Place::Outside) ++outside_;
}

void ConnectionTable::Drop(Id id, Entry& entry, Moves& moves) {
  if (entry.dropped) return;
  CountOut(entry, Place::Leaving);
  entry.dropped = true;
  drop_(id, entry.fd);
  if (entry.phase == Phase::Holding) moves.closed.push_back(id);
}

bool ConnectionTable::MoveOutside(Entry& entry, Moves& moves) {
  CountOut(entry, Place::Outside);
  entry.phase = Phase::Outside;
  TrimOutside(moves);
  return !entry.dropped;
}

bool ConnectionTable::SentNothingLately(const Entry& entry) const {
  return entry.phase == Phase::Outside && !entry.dropped && latest_now_ - entry.since >= options_.quiet_before_closing &&
         !unread_(entry.fd);
}

void ConnectionTable::TrimOutside(Moves& moves) {
  // Too many wait outside: those whose clients have sent nothing for a
  // while go, the one waiting longest first. One whose client has sent a
  // request stays, beyond the places, until it is read and answered: the
  // library's own connection limit bounds them.
  while (outside_ > options_.max_waiting_outside) {
    Id oldest_id = nullptr;
    Entry* oldest = nullptr;
    for (auto& [other_id, other] : entries_) {
      if (other.dropped || other.phase != Phase::Outside) continue;
      if (oldest != nullptr && other.since >= oldest->since) continue;
      if (!SentNothingLately(other)) continue;
      oldest_id = other_id;
      oldest = &other;
    }
    if (oldest == nullptr) return;
    Drop(oldest_id, *oldest, moves);
  }
}

bool ConnectionTable::OwesAnswers(Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (entry.dropped) continue;
    switch (entry.phase) {
      case Phase::Queued:
      case Phase::Running:
      case Phase::Parked:
      case Phase::Holding:
      case Phase::Answering:
      case Phase::AtDoor:
        return true;
      default:
        // Waiting, a head or a body: what the client has sent and the
        // library has not read yet is owed an answer, and so is what it may
        // be sending just now (it was heard from within the quiet time); a
        // stalled head or body is not.
        if (unread_(entry.fd) || now - entry.since < options_.quiet_before_closing) return true;
    }
  }
  return false;
}

bool ConnectionTable::BehindRate(const Entry& entry, Clock::time_point now) const {
  return entry.phase == Phase::Body && ProgressMark(entry) < now;
}

ConnectionTable::Clock::time_point ConnectionTable::ProgressMark(const Entry& entry) const {
  if (entry.phase != Phase::Body || options_.body_min_bytes_per_second == 0) return entry.since;
  const auto ahead = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(entry.received) /
                                    static_cast<double>(options_.body_min_bytes_per_second)));
  return entry.since + ahead;
}

bool ConnectionTable::MakeRoom(const std::string* address, const Entry& keep, Moves& moves) {
  // The order of front_door.md: rank 0 has nothing to lose (idle, or a
  // wrong answer that is only held back), rank 1 goes by its progress, the
  // one furthest behind first, and rank 2 (the total cap only) only waits,
  // in its line or for its check, and is turned away. A request on a
  // worker or being answered is never chosen. Ordered by (not cheap,
  // -count, rank, mark): every cheap holding, whoever holds it, before any
  // request read whole or on its way.
  using Key = std::tuple<bool, size_t, int, Clock::time_point>;
  // A request that only waits gives way only to a newcomer whose client
  // holds fewer connections: a crowd of like clients does not turn away
  // each other's requests over and over, and when the busiest client has
  // nothing else to give, the others keep theirs.
  const auto newcomer_load = per_client_.find(keep.client);
  const size_t newcomer_count = newcomer_load != per_client_.end() ? newcomer_load->second : 0;
  // A request that only waits but has just started (or resumed) cannot be
  // withdrawn: the next in the order gives way instead.
  std::vector<const Entry*> started;
  for (;;) {
    Id victim_id = nullptr;
    Entry* victim = nullptr;
    Key victim_key;
    for (auto& [id, entry] : entries_) {
      if (entry.dropped || entry.place != Place::Admitted || &entry == &keep) continue;
      if (address != nullptr && entry.address != *address) continue;
      int rank;
      switch (entry.phase) {
        case Phase::Holding:
          rank = 0;
          break;
        case Phase::Waiting:
          rank = entry.served_before ? 0 : 1;
          break;
        case Phase::Head:
        case Phase::Body:
          rank = 1;
          break;
        case Phase::Queued:
        case Phase::Parked:
          if (address != nullptr) continue;
          if (std::find(started.begin(), started.end(), &entry) != started.end()) continue;
          rank = 2;
          break;
        default:
          continue;
      }
      size_t count;
      if (address != nullptr) {
        const auto load = per_address_.find(entry.address);
        count = load != per_address_.end() ? load->second.connections : 0;
      } else {
        const auto load = per_client_.find(entry.client);
        count = load != per_client_.end() ? load->second : 0;
      }
      const Key key(!Cheap(entry, rank), static_cast<size_t>(-1) - count, rank, ProgressMark(entry));
      if (victim == nullptr || key < victim_key) {
        victim_id = id;
        victim = &entry;
        victim_key = key;
      }
    }
    if (victim == nullptr) return false;
    if (std::get<2>(victim_key) == 2) {
      if (static_cast<size_t>(-1) - std::get<1>(victim_key) <= newcomer_count) return false;
      if (!withdraw_(victim_id)) {
        started.push_back(victim);
        continue;
      }
    }
    GiveWay(victim_id, *victim, moves);
    return true;
  }
}

bool ConnectionTable::Cheap(const Entry& entry, int rank) const {
  if (rank == 0) return true;
  if (rank != 1) return false;
  // A head or body that has stalled; one on its way is no cheap holding.
  if (entry.phase == Phase::Body) return BehindRate(entry, latest_now_);
  return latest_now_ - entry.since >= options_.quiet_before_closing;
}

void ConnectionTable::GiveWay(Id id, Entry& entry, Moves& moves) {
  switch (entry.phase) {
    case Phase::Waiting:
    case Phase::Head:
      // Its head has not come, or not whole, but may be on its way: it
      // waits outside, so that request still gets its answer.
      MoveOutside(entry, moves);
      break;
    case Phase::Body:
      if (!entry.small_body) {
        // The library cannot answer in the middle of a large body.
        Drop(id, entry, moves);
        break;
      }
      // A small one is read to its end, and its request waits at the door.
      if (MoveOutside(entry, moves)) entry.phase = Phase::Body;
      break;
    case Phase::Queued:
    case Phase::Parked:
      CountOut(entry, Place::Leaving);
      entry.phase = Phase::Answering;
      moves.gave_way.push_back(id);
      break;
    default:
      // A held answer.
      Drop(id, entry, moves);
      break;
  }
}

ConnectionTable::Admission ConnectionTable::Open(Id id, int fd, const std::string& address, Clock::time_point now,
                                                 Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry& entry = entries_[id];
  entry = Entry();
  entry.fd = fd;
  entry.address = address;
  entry.client = address;
  entry.place = Place::Leaving;
  entry.since = now;
  entry.head_due = now + options_.head_deadline;
  if (Admit(entry, moves)) return Admission::Admitted;
  // Its request still comes in, or is answered, once read.
  return MoveOutside(entry, moves) ? Admission::Outside : Admission::Dropped;
}

bool ConnectionTable::Admit(Entry& entry, Moves& moves, bool make_room) {
  const Place before = entry.place;
  const size_t body_bytes = entry.body_bytes;
  SetBodyBytes(entry, 0);
  if (before == Place::Outside) --outside_;
  entry.place = Place::Admitted;
  ++admitted_;
  ++per_client_[entry.client];
  const size_t from_address = ++per_address_[entry.address].connections;
  const size_t per_address_cap = options_.max_connections_per_address;
  const bool room = (per_address_cap == 0 || from_address <= per_address_cap ||
                     (make_room && MakeRoom(&entry.address, entry, moves))) &&
                    (options_.max_connections == 0 || admitted_ <= options_.max_connections ||
                     (make_room && MakeRoom(nullptr, entry, moves)));
  if (!room) CountOut(entry, before);
  SetBodyBytes(entry, body_bytes);
  return room;
}

void ConnectionTable::HeadStarted(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return;
  // One outside stays outside; its head's start counts as news from it.
  if (entry->place == Place::Admitted) entry->phase = Phase::Head;
  entry->since = now;
}

void ConnectionTable::StartBody(Entry& entry, bool small, Clock::time_point now) {
  entry.phase = Phase::Body;
  entry.small_body = small;
  entry.since = now;
  entry.window_start = now;
  entry.window_bytes = 0;
  entry.received = 0;
  entry.discarding = false;
}

ConnectionTable::Start ConnectionTable::BodyStarted(Id id, bool small, Clock::time_point now, Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Start::Gone;
  // Room may have come free since it opened (none is made for it here: it
  // takes its turn at the door); else its address's connections will make
  // room for it as they end or may give way. Either way it is no longer one
  // of those that may be closed for waiting too long for their heads.
  if (entry->place == Place::Admitted || Admit(*entry, moves, false) ||
      (small && options_.max_at_door_per_address > 0 && per_address_.count(entry->address) != 0)) {
    StartBody(*entry, small, now);
    return Start::Go;
  }
  entry->phase = Phase::Answering;
  return Start::TurnAway;
}

bool ConnectionTable::DropSlowestBody(const std::string* address, const Entry& keep, Clock::time_point now) {
  Id slowest_id = nullptr;
  Entry* slowest = nullptr;
  for (auto& [id, entry] : entries_) {
    if (entry.dropped || &entry == &keep || entry.body_bytes == 0 || !BehindRate(entry, now)) continue;
    if (address != nullptr && entry.address != *address) continue;
    if (slowest == nullptr || ProgressMark(entry) < ProgressMark(*slowest)) {
      slowest_id = id;
      slowest = &entry;
    }
  }
  if (slowest == nullptr) return false;
  Moves none;  // a body has no answer held back
  Drop(slowest_id, *slowest, none);
  return true;
}

ConnectionTable::Verdict ConnectionTable::BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Verdict::Gone;  // dropped: what is still queued for it is not kept
  entry->window_bytes += bytes;
  entry->received += bytes;
  if (entry->discarding) return Verdict::Discard;
  if (capacity <= entry->body_bytes) return Verdict::Keep;
  // A small body is always kept: its memory is bounded by the connection
  // cap, and a budget full of large bodies must not refuse every form.
  if (capacity > options_.body_small_bytes) {
    const size_t growth = capacity - entry->body_bytes;
    const std::string& address = entry->address;
    for (;;) {
      const bool address_over = per_address_[address].body_bytes + growth > options_.body_budget_per_address_bytes;
      const bool total_over = body_bytes_ + growth > options_.body_budget_bytes;
      if (!address_over && !total_over) break;
      // Bodies behind the minimum rate would be dropped by it soon anyway;
      // the others are never reset for memory.
      if (DropSlowestBody(address_over ? &address : nullptr, *entry, now)) continue;
      entry->discarding = true;
      SetBodyBytes(*entry, 0);
      return Verdict::Discard;
    }
  }
  SetBodyBytes(*entry, capacity);
  return Verdict::Keep;
}

ConnectionTable::Entrance ConnectionTable::Enter(Id id, const std::string& client, Clock::time_point now,
                                                 Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Entrance::TurnedAway;  // dropped meanwhile: its answer goes nowhere
  SetClient(*entry, client);
  if (entry->place == Place::Admitted) {
    entry->phase = Phase::Queued;
    return Entrance::In;
  }
  const auto turn_away = [&] {
    entry->phase = Phase::Answering;
    SetBodyBytes(*entry, 0);
    return Entrance::TurnedAway;
  };
  if (door_.Closed()) return turn_away();
  // Those already waiting come in first.
  if (!door_.HasLine(entry->address) && Admit(*entry, moves)) {
    entry->phase = Phase::Queued;
    return Entrance::In;
  }
  // Nobody left at its address to make room (they ended meanwhile).
  if (per_address_.count(entry->address) == 0) return turn_away();
  if (door_.Join(entry->address, id, now) != Door::Joined::Waiting) return turn_away();
  entry->phase = Phase::AtDoor;
  return Entrance::Waiting;
}

void ConnectionTable::LeaveDoor(Id id, Entry& entry, bool let_in, Moves& moves) {
  door_.Leave(entry.address, id);
  if (let_in) {
    entry.phase = Phase::Queued;
    moves.let_in.push_back(id);
  } else {
    entry.phase = Phase::Answering;
    SetBodyBytes(entry, 0);
    moves.turned_away.push_back(id);
  }
}

void ConnectionTable::LetInAt(const std::string& address, Moves& moves) {
  for (;;) {
    const Id id = door_.First(address);
    if (id == nullptr) return;
    Entry& entry = entries_.at(id);
    if (!Admit(entry, moves)) return;
    LeaveDoor(id, entry, true, moves);
  }
}

ConnectionTable::Moves ConnectionTable::Holding(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Moves moves;
  if (Entry* entry = Find(id)) {
    entry->phase = Phase::Holding;
    // Held, it may give way to one waiting at the door.
    LetInAt(entry->address, moves);
  }
  return moves;
}

ConnectionTable::Moves ConnectionTable::TurnAwayAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  Moves moves;
  for (const Id id : door_.Close()) LeaveDoor(id, entries_.at(id), false, moves);
  return moves;
}

void ConnectionTable::SetPhase(Id id, Phase phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) entry->phase = phase;
}

void ConnectionTable::SetClient(Entry& entry, const std::string& client) {
  if (entry.client == client) return;
  if (entry.place == Place::Admitted) {
    Decrement(per_client_, entry.client);
    ++per_client_[client];
  }
  entry.client = client;
}

void ConnectionTable::Queued(Id id, const std::string& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) {
    entry->phase = Phase::Queued;
    SetClient(*entry, client);
  }
}

void ConnectionTable::Running(Id id) { SetPhase(id, Phase::Running); }
void ConnectionTable::Parked(Id id) { SetPhase(id, Phase::Parked); }
void ConnectionTable::Answering(Id id) { SetPhase(id, Phase::Answering); }

void ConnectionTable::BodyReleased(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) SetBodyBytes(*entry, 0);
}

ConnectionTable::Moves ConnectionTable::RequestDone(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Moves moves;
  if (Entry* entry = Find(id); entry != nullptr && entry->place == Place::Admitted) {
    entry->phase = Phase::Waiting;
    entry->served_before = true;
    entry->since = now;
    entry->head_due = now + options_.head_deadline;
    SetBodyBytes(*entry, 0);
    // Idle now: it may give way to one waiting at the door.
    if (door_.HasLine(entry->address)) LetInAt(entry->address, moves);
  }
  return moves;
}

ConnectionTable::Moves ConnectionTable::Close(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Moves moves;
  const auto found = entries_.find(id);
  if (found == entries_.end()) return moves;
  Entry& entry = found->second;
  // Only the server's own end closes one waiting at the door.
  if (entry.phase == Phase::AtDoor) door_.Leave(entry.address, id);
  // Its room goes to the first waiting at its address's door, if any.
  std::optional<std::string> waiting_address;
  if (entry.place == Place::Admitted && door_.HasLine(entry.address)) waiting_address = entry.address;
  if (!entry.dropped) CountOut(entry, Place::Leaving);
  entries_.erase(found);
  if (waiting_address) LetInAt(*waiting_address, moves);
  return moves;
}

ConnectionTable::Moves ConnectionTable::Tick(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Moves moves;
  const size_t window_minimum = options_.body_min_bytes_per_second * options_.body_rate_window.count();
  std::vector<std::string> made_room;
  const auto drop = [&](Id id, Entry& entry) {
    if (entry.place == Place::Admitted) made_room.push_back(entry.address);
    Drop(id, entry, moves);
  };
  for (auto& [id, entry] : entries_) {
    if (entry.dropped) continue;
    switch (entry.phase) {
      case Phase::Waiting:
      case Phase::Head:
      case Phase::Outside:
        if (entry.head_due <= now) drop(id, entry);
        break;
      case Phase::Body:
        if (now - entry.window_start < options_.body_rate_window) break;
        if (entry.window_bytes < window_minimum) {
          drop(id, entry);
        } else {
          entry.window_start = now;
          entry.window_bytes = 0;
        }
        break;
      case Phase::AtDoor:
      case Phase::Queued:
      case Phase::Running:
      case Phase::Parked:
      case Phase::Holding:
      case Phase::Answering:
        break;
    }
  }
  for (const Id id : door_.Overdue(now)) LeaveDoor(id, entries_.at(id), false, moves);
  for (const std::string& address : made_room) LetInAt(address, moves);
  // Those outside beyond the places whose clients have fallen quiet since.
  TrimOutside(moves);
  return moves;
}

size_t ConnectionTable::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return admitted_;
}

size_t ConnectionTable::BodyBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_bytes_;
}
