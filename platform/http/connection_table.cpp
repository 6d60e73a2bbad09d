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

bool ConnectionTable::SentNothingSinceItCame(const Entry& entry) const {
  return entry.phase == Phase::Outside && !entry.dropped && !entry.served_before && !entry.spoke &&
         latest_now_ - entry.since >= options_.quiet_before_closing && !bytes_(entry.fd).any;
}

void ConnectionTable::TrimOutside(Moves& moves) {
  // The library accepts no more than the caps and the places outside hold,
  // so this happens only while an address at its own cap keeps coming:
  // those of its connections whose clients have sent nothing at all go, the
  // one waiting longest first. A connection that any byte has come on stays
  // until it is read and answered (or its head deadline ends it).
  while (outside_ > options_.max_waiting_outside) {
    std::unordered_map<std::string, size_t> outside_of;
    for (const auto& [id, entry] : entries_) {
      if (!entry.dropped && entry.place == Place::Outside) ++outside_of[entry.address];
    }
    Id chosen_id = nullptr;
    Entry* chosen = nullptr;
    std::pair<size_t, Clock::time_point> chosen_key;
    for (auto& [other_id, other] : entries_) {
      if (!SentNothingSinceItCame(other)) continue;
      const std::pair<size_t, Clock::time_point> key(static_cast<size_t>(-1) - outside_of[other.address],
                                                     other.since);
      if (chosen != nullptr && key >= chosen_key) continue;
      chosen_id = other_id;
      chosen = &other;
      chosen_key = key;
    }
    if (chosen == nullptr) return;
    Drop(chosen_id, *chosen, moves);
    ++closes_for_room_.quiet_outside;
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

size_t ConnectionTable::Load(const Entry& entry) const {
  const auto client = per_client_.find(entry.client);
  const auto address = per_address_.find(entry.address);
  return std::max(client != per_client_.end() ? client->second : size_t{0},
                  address != per_address_.end() ? address->second.connections : size_t{0});
}

std::optional<ConnectionTable::RoomKey> ConnectionTable::AddressRoomKey(const Entry& entry) const {
  // Within one address: what has nothing to lose first (idle, or a wrong
  // answer only held back), then the one furthest behind.
  switch (entry.phase) {
    case Phase::Holding:
      return RoomKey(0, 0, entry.since);
    case Phase::Waiting:
      if (entry.served_before) return RoomKey(0, 0, entry.since);
      return RoomKey(1, 0, entry.since);
    case Phase::Head:
    case Phase::Body:
      return RoomKey(1, 0, ProgressMark(entry));
    default:
      return std::nullopt;
  }
}

std::optional<ConnectionTable::RoomKey> ConnectionTable::TotalRoomKey(const Entry& entry, size_t newcomer_load,
                                                                      bool request_read) const {
  const bool slow = latest_now_ - entry.since >= options_.quiet_before_closing;
  const size_t load = Load(entry);
  const size_t busiest_first = static_cast<size_t>(-1) - load;
  switch (entry.phase) {
    // What no right client holds for long, whoever holds it: a wrong
    // answer held back, a request not come whole within the quiet time of
    // its start (nothing sent, or a byte now and then), a body behind the
    // minimum rate.
    case Phase::Holding:
      return RoomKey(0, busiest_first, entry.since);
    case Phase::Waiting:
      if (!entry.served_before) {
        if (!slow) return std::nullopt;
        return RoomKey(0, busiest_first, entry.since);
      }
      // An idle keep-alive connection, of a client holding at least as
      // much as the newcomer's side, the one idle longest first: a client
      // who holds less keeps his, whatever the state of his connections.
      if (load < newcomer_load) return std::nullopt;
      return RoomKey(1, 0, entry.since);
    case Phase::Head:
      if (!slow) return std::nullopt;
      return RoomKey(0, busiest_first, entry.since);
    case Phase::Body:
      if (!BehindRate(entry, latest_now_)) return std::nullopt;
      return RoomKey(0, busiest_first, ProgressMark(entry));
    case Phase::Queued:
    case Phase::Parked:
      // A request that only waits, for a request read whole of a client
      // holding fewer: the busiest client's first. A crowd of like clients
      // does not turn away each other's requests over and over.
      if (!request_read || load <= newcomer_load) return std::nullopt;
      return RoomKey(2, busiest_first, entry.since);
    default:
      // On a worker, or its reply goes out: never.
      return std::nullopt;
  }
}

bool ConnectionTable::MakeRoom(const std::string* address, const Entry& keep, bool request_read, Moves& moves) {
  const size_t newcomer_load = Load(keep);
  // A request that only waits but has just started (or resumed) cannot be
  // withdrawn: the next in the order gives way instead.
  std::vector<const Entry*> started;
  for (;;) {
    Id victim_id = nullptr;
    Entry* victim = nullptr;
    RoomKey victim_key;
    for (auto& [id, entry] : entries_) {
      if (entry.dropped || entry.place != Place::Admitted || &entry == &keep) continue;
      if (address != nullptr && entry.address != *address) continue;
      if (std::find(started.begin(), started.end(), &entry) != started.end()) continue;
      const std::optional<RoomKey> key =
          address != nullptr ? AddressRoomKey(entry) : TotalRoomKey(entry, newcomer_load, request_read);
      if (!key || (victim != nullptr && !(*key < victim_key))) continue;
      victim_id = id;
      victim = &entry;
      victim_key = *key;
    }
    if (victim == nullptr) return false;
    if ((victim->phase == Phase::Queued || victim->phase == Phase::Parked) && !withdraw_(victim_id)) {
      started.push_back(victim);
      continue;
    }
    GiveWay(victim_id, *victim, moves);
    return true;
  }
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
      // A small one is read to its end, and its request waits at the door.
      // A large one is read to its end without being kept (the library
      // cannot answer in the middle of a body) and answered 503.
      if (!entry.small_body) entry.discarding = true;
      if (MoveOutside(entry, moves)) entry.phase = Phase::Body;
      break;
    case Phase::Queued:
    case Phase::Parked:
      CountOut(entry, Place::Leaving);
      entry.phase = Phase::Answering;
      moves.gave_way.push_back(id);
      break;
    default:
      // A held answer: the only one closed without its answer.
      Drop(id, entry, moves);
      ++closes_for_room_.held_answers;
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

bool ConnectionTable::Admit(Entry& entry, Moves& moves, bool make_room, bool request_read) {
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
                     (make_room && MakeRoom(&entry.address, entry, request_read, moves))) &&
                    (options_.max_connections == 0 || admitted_ <= options_.max_connections ||
                     (make_room && MakeRoom(nullptr, entry, request_read, moves)));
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
  Moves none;  // a body has no answer held back
  Drop(slowest_id, *slowest, none);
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
  if (!door_.HasLine(entry->address) && Admit(*entry, moves, true, true)) {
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
    if (!Admit(entry, moves, true, true)) return;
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
  // Those outside beyond the places whose clients have fallen quiet since.
  TrimOutside(moves);
  return moves;
}

std::vector<int> ConnectionTable::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> idle;
  for (const auto& [id, entry] : entries_) {
    const bool waits = (entry.phase == Phase::Waiting || entry.phase == Phase::Outside) && !entry.spoke;
    if (!entry.dropped && waits && !bytes_(entry.fd).unread) idle.push_back(entry.fd);
  }
  return idle;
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
