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

ConnectionTable::ConnectionTable(const HttpServerOptions& options,
                                 std::function<void(Id id, int fd, Farewell farewell)> drop,
                                 std::function<SocketBytes(int fd)> bytes, std::function<bool(Id id)> withdraw)
    : options_(options),
      drop_(std::move(drop)),
      bytes_(std::move(bytes)),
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

void ConnectionTable::Drop(Id id, Entry& entry, Moves& moves, Farewell farewell) {
  if (entry.dropped) return;
  CountOut(entry, Place::Leaving);
  entry.dropped = true;
  drop_(id, entry.fd, farewell);
  if (entry.phase == Phase::Holding) moves.closed.push_back(id);
}

bool ConnectionTable::OwesAnswers(Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (entry.dropped || (entry.told && !entry.spoke)) continue;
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
        if (bytes_(entry.fd).unread || now - entry.since < options_.quiet_before_closing) return true;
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

void ConnectionTable::HeadStarted(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return;
  // One outside stays outside; its head's start counts as news from it.
  if (entry->place == Place::Admitted) entry->phase = Phase::Head;
  entry->since = now;
  entry->spoke = true;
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
  // Room may have come free since it opened (none is made for it here);
  // else a small body is read, and once read its request may take the room
  // of a request of a client holding more, or waits at its address's door.
  if (entry->place == Place::Admitted || Admit(*entry, moves, false) || small) {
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
  // No answer of its is held back, and none has gone: its client, still
  // sending, is told that the server has no room for it.
  Moves none;
  Drop(slowest_id, *slowest, none, Farewell::Busy);
  ++closes_for_room_.slow_bodies;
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
  // A large body read without being kept is answered 503 once read.
  if (door_.Closed() || entry->discarding) return turn_away();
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
    entry->spoke = false;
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
  // Those outside beyond the places whose requests have not come in time since.
  TrimOutside(moves);
  return moves;
}

std::vector<int> ConnectionTable::TellOfTheStop(bool arriving) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> told;
  for (auto& [id, entry] : entries_) {
    if (entry.dropped || entry.told) continue;
    const bool waits = entry.phase == Phase::Waiting || entry.phase == Phase::Outside;
    const bool unanswered = waits || entry.phase == Phase::Head || entry.phase == Phase::Body;
    const bool idle = waits && !entry.spoke && !bytes_(entry.fd).unread;
    if (!(arriving ? unanswered : idle)) continue;
    entry.told = true;
    told.push_back(entry.fd);
  }
  return told;
}

size_t ConnectionTable::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return admitted_;
}

ConnectionTable::ClosesForRoom ConnectionTable::TakeClosesForRoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(closes_for_room_, ClosesForRoom());
}

size_t ConnectionTable::BodyBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_bytes_;
}
