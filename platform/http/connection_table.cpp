#include "platform/http/connection_table.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

ConnectionTable::ConnectionTable(const HttpServerOptions& options, std::function<void(Id id, int fd)> drop)
    : options_(options), drop_(std::move(drop)) {}

ConnectionTable::Entry* ConnectionTable::Find(Id id) {
  const auto found = entries_.find(id);
  return found == entries_.end() || found->second.dropped ? nullptr : &found->second;
}

void ConnectionTable::SetBodyBytes(Entry& entry, size_t bytes) {
  body_bytes_ = body_bytes_ - entry.body_bytes + bytes;
  if (entry.counted) {
    AddressLoad& load = per_address_[entry.address];
    load.body_bytes = load.body_bytes - entry.body_bytes + bytes;
  }
  entry.body_bytes = bytes;
}

void ConnectionTable::CountOut(Entry& entry) {
  SetBodyBytes(entry, 0);
  if (!entry.counted) {
    --refused_;
    return;
  }
  entry.counted = false;
  --counted_;
  const auto load = per_address_.find(entry.address);
  if (load != per_address_.end() && --load->second.connections == 0) per_address_.erase(load);
}

void ConnectionTable::Drop(Id id, Entry& entry) {
  if (entry.dropped) return;
  CountOut(entry);
  entry.dropped = true;
  drop_(id, entry.fd);
}

bool ConnectionTable::Refuse(Id id, Entry& entry) {
  if (entry.counted) CountOut(entry);
  entry.phase = Phase::Refused;
  ++refused_;
  if (refused_ <= options_.max_refused_waiting) return true;
  // Too many wait for their heads: the one waiting longest goes (a client
  // that sent its request has had its answer long since), else this one.
  Id oldest_id = id;
  Entry* oldest = &entry;
  for (auto& [other_id, other] : entries_) {
    if (other.dropped || other.counted || other.phase != Phase::Refused) continue;
    if (other.since < oldest->since) {
      oldest_id = other_id;
      oldest = &other;
    }
  }
  Drop(oldest_id, *oldest);
  return oldest != &entry;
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

bool ConnectionTable::MakeRoom(const std::string* address, const Entry& keep) {
  // The address with the most connections gives way first: one client
  // address filling the caps loses its own connections, not the others'.
  // Within it, rank 0 has nothing to lose (idle, or a wrong answer that is
  // only held back), rank 1 goes by its progress, the one furthest behind
  // first. A request read whole is never chosen.
  using Key = std::tuple<size_t, int, Clock::time_point>;  // (-count, rank, mark)
  Id victim_id = nullptr;
  Entry* victim = nullptr;
  Key victim_key;
  for (auto& [id, entry] : entries_) {
    if (entry.dropped || !entry.counted || &entry == &keep) continue;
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
      default:
        continue;
    }
    const auto load = per_address_.find(entry.address);
    const size_t count = load != per_address_.end() ? load->second.connections : 0;
    const Key key(static_cast<size_t>(-1) - count, rank, ProgressMark(entry));
    if (victim == nullptr || key < victim_key) {
      victim_id = id;
      victim = &entry;
      victim_key = key;
    }
  }
  if (victim == nullptr) return false;
  // A connection whose head has not come may carry a request already on
  // its way: it is refused, so that request gets its 503. A held wrong
  // answer and a body (which the library cannot answer midway) are closed.
  if (victim->phase == Phase::Waiting || victim->phase == Phase::Head) {
    Refuse(victim_id, *victim);
  } else {
    Drop(victim_id, *victim);
  }
  return true;
}

ConnectionTable::Admission ConnectionTable::Open(Id id, int fd, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[id];
  entry = Entry();
  entry.fd = fd;
  entry.address = address;
  entry.since = now;
  entry.head_due = now + options_.head_deadline;
  if (Admit(entry)) return Admission::Admitted;
  // Its request still comes in, or is answered, once read.
  return Refuse(id, entry) ? Admission::Refused : Admission::Dropped;
}

bool ConnectionTable::Admit(Entry& entry) {
  const size_t body_bytes = entry.body_bytes;
  SetBodyBytes(entry, 0);
  entry.counted = true;
  ++counted_;
  const size_t from_address = ++per_address_[entry.address].connections;
  const size_t per_address_cap = options_.max_connections_per_address;
  const bool room = (per_address_cap == 0 || from_address <= per_address_cap || MakeRoom(&entry.address, entry)) &&
                    (options_.max_connections == 0 || counted_ <= options_.max_connections ||
                     MakeRoom(nullptr, entry));
  if (!room) {
    entry.counted = false;
    --counted_;
    const auto load = per_address_.find(entry.address);
    if (--load->second.connections == 0) per_address_.erase(load);
  }
  SetBodyBytes(entry, body_bytes);
  return room;
}

bool ConnectionTable::AdmitRefused(Entry& entry) {
  --refused_;
  if (Admit(entry)) return true;
  ++refused_;
  return false;
}

void ConnectionTable::HeadStarted(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id); entry != nullptr && entry->counted) {
    entry->phase = Phase::Head;
    entry->since = now;
  }
}

ConnectionTable::Start ConnectionTable::BodyStarted(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = Find(id);
  if (entry == nullptr) return Start::Gone;
  if (!entry->counted) {
    // Its address's connections will make room for it as they end or may
    // give way. Either way it is no longer one of those that may be closed
    // for waiting too long for their heads.
    if (options_.max_at_door_per_address > 0 && per_address_.count(entry->address) != 0) {
      entry->phase = Phase::Body;
      entry->since = now;
      entry->window_start = now;
      entry->window_bytes = 0;
      entry->received = 0;
      return Start::Wait;
    }
    entry->phase = Phase::Answering;
    return Start::Refuse;
  }
  entry->phase = Phase::Body;
  entry->since = now;
  entry->window_start = now;
  entry->window_bytes = 0;
  entry->received = 0;
  entry->discarding = false;
  return Start::Go;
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
  Drop(slowest_id, *slowest);
  return true;
}

ConnectionTable::Verdict ConnectionTable::BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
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

ConnectionTable::Entrance ConnectionTable::Enter(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = Find(id);
  if (entry == nullptr) return Entrance::Refused;  // dropped meanwhile: its answer goes nowhere
  if (door_closed_) {
    entry->phase = Phase::Answering;
    SetBodyBytes(*entry, 0);
    return Entrance::Refused;
  }
  std::deque<Id>& line = door_lines_[entry->address];
  // Those already waiting come in first.
  if (line.empty() && AdmitRefused(*entry)) {
    door_lines_.erase(entry->address);
    entry->phase = Phase::Running;
    return Entrance::In;
  }
  if (line.size() >= options_.max_at_door_per_address) {
    if (line.empty()) door_lines_.erase(entry->address);
    entry->phase = Phase::Answering;
    SetBodyBytes(*entry, 0);
    return Entrance::Refused;
  }
  entry->phase = Phase::AtDoor;
  entry->door_due = now + options_.door_wait;
  line.push_back(id);
  return Entrance::Waiting;
}

void ConnectionTable::SetDoor(std::function<void(Id id, bool let_in)> door) {
  std::lock_guard<std::mutex> lock(mutex_);
  door_ = std::move(door);
}

void ConnectionTable::OutOfLine(Id id, const Entry& entry) {
  const auto line = door_lines_.find(entry.address);
  if (line == door_lines_.end()) return;
  line->second.erase(std::find(line->second.begin(), line->second.end(), id));
  if (line->second.empty()) door_lines_.erase(line);
}

void ConnectionTable::LeaveDoor(Id id, Entry& entry, bool let_in) {
  OutOfLine(id, entry);
  entry.phase = let_in ? Phase::Running : Phase::Answering;
  if (!let_in) SetBodyBytes(entry, 0);
  if (door_) door_(id, let_in);
}

void ConnectionTable::LetInAt(const std::string& address) {
  for (;;) {
    const auto line = door_lines_.find(address);
    if (line == door_lines_.end()) return;
    const Id id = line->second.front();
    Entry& entry = entries_.at(id);
    if (!AdmitRefused(entry)) return;
    LeaveDoor(id, entry, true);
  }
}

void ConnectionTable::LetIn(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) LetInAt(entry->address);
}

void ConnectionTable::TurnAwayAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  door_closed_ = true;
  while (!door_lines_.empty()) {
    const Id id = door_lines_.begin()->second.front();
    LeaveDoor(id, entries_.at(id), false);
  }
}

void ConnectionTable::SetPhase(Id id, Phase phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) entry->phase = phase;
}

void ConnectionTable::Running(Id id) { SetPhase(id, Phase::Running); }
void ConnectionTable::Checking(Id id) { SetPhase(id, Phase::Checking); }
void ConnectionTable::Holding(Id id) { SetPhase(id, Phase::Holding); }
void ConnectionTable::Answering(Id id) { SetPhase(id, Phase::Answering); }

void ConnectionTable::BodyReleased(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) SetBodyBytes(*entry, 0);
}

void ConnectionTable::RequestDone(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id); entry != nullptr && entry->counted) {
    entry->phase = Phase::Waiting;
    entry->served_before = true;
    entry->since = now;
    entry->head_due = now + options_.head_deadline;
    SetBodyBytes(*entry, 0);
    // Idle now: it may give way to one waiting at the door.
    LetInAt(entry->address);
  }
}

void ConnectionTable::Close(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  // Only the server's own end closes one waiting at the door.
  if (entry.phase == Phase::AtDoor) OutOfLine(id, entry);
  // Its room goes to the first waiting at its address's door, if any.
  std::optional<std::string> waiting_address;
  if (entry.counted && door_lines_.count(entry.address) != 0) waiting_address = entry.address;
  if (!entry.dropped) CountOut(entry);
  entries_.erase(found);
  if (waiting_address) LetInAt(*waiting_address);
}

void ConnectionTable::Tick(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t window_minimum = options_.body_min_bytes_per_second * options_.body_rate_window.count();
  std::vector<std::string> made_room;
  std::vector<Id> turned_away;
  const auto drop = [&](Id id, Entry& entry) {
    if (entry.counted) made_room.push_back(entry.address);
    Drop(id, entry);
  };
  for (auto& [id, entry] : entries_) {
    if (entry.dropped) continue;
    switch (entry.phase) {
      case Phase::Waiting:
      case Phase::Head:
      case Phase::Refused:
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
        if (entry.door_due <= now) turned_away.push_back(id);
        break;
      case Phase::Running:
      case Phase::Checking:
      case Phase::Holding:
      case Phase::Answering:
        break;
    }
  }
  for (const Id id : turned_away) LeaveDoor(id, entries_.at(id), false);
  for (const std::string& address : made_room) LetInAt(address);
}

size_t ConnectionTable::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counted_;
}

size_t ConnectionTable::BodyBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_bytes_;
}
