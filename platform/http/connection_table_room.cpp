// Who gives way at the caps (front_door.md): the room a newcomer is let in
// by, and the places outside.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/http/connection_table.h"

bool ConnectionTable::MoveOutside(Entry& entry, Moves& moves) {
  CountOut(entry, Place::Outside);
  entry.phase = Phase::Outside;
  TrimOutside(moves);
  return !entry.dropped;
}

bool ConnectionTable::RequestOverdue(const Entry& entry) const {
  if (entry.dropped || entry.place != Place::Outside) return false;
  if (entry.phase == Phase::Body) return BehindRate(entry, latest_now_);
  if (entry.phase != Phase::Outside || latest_now_ - entry.since < options_.quiet_before_closing) return false;
  const SocketBytes bytes = bytes_(entry.fd);
  return !bytes.unread && (entry.spoke || entry.served_before || !bytes.any);
}

void ConnectionTable::TrimOutside(Moves& moves) {
  // Too many wait outside (the library accepts more, so that a newcomer
  // is heard at once and finds room by the rules): those whose requests
  // have not come in time go, of the address with the most outside first,
  // the one waiting longest first. Each is told that the server is busy
  // first, so that a client writing its request just now reads why. One
  // whose request is on its way stays, beyond the places, until it is read
  // and answered: the library's own connection limit bounds them.
  while (outside_ > options_.max_waiting_outside) {
    std::unordered_map<std::string, size_t> outside_of;
    for (const auto& [id, entry] : entries_) {
      if (!entry.dropped && entry.place == Place::Outside) ++outside_of[entry.address];
    }
    Id chosen_id = nullptr;
    Entry* chosen = nullptr;
    std::pair<size_t, Clock::time_point> chosen_key;
    for (auto& [other_id, other] : entries_) {
      if (!RequestOverdue(other)) continue;
      const std::pair<size_t, Clock::time_point> key(static_cast<size_t>(-1) - outside_of[other.address],
                                                     other.since);
      if (chosen != nullptr && key >= chosen_key) continue;
      chosen_id = other_id;
      chosen = &other;
      chosen_key = key;
    }
    if (chosen == nullptr) return;
    Drop(chosen_id, *chosen, moves, Farewell::Busy);
    ++closes_for_room_.outside;
  }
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
                                                                      size_t busiest_load) const {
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
        if (slow) return RoomKey(0, busiest_first, entry.since);
        // Just come, of the client holding the most, for a newcomer whose
        // side holds fewer: it goes outside, and its request is still read
        // and answered.
        if (load < busiest_load || load <= newcomer_load) return std::nullopt;
        return RoomKey(2, busiest_first, entry.since);
      }
      // An idle keep-alive connection, of a client holding at least as
      // much as the newcomer's side held before it came (newcomer_load
      // counts it), the one idle longest first: a client who holds less
      // keeps his, whatever the state of his connections.
      if (load + 1 < newcomer_load) return std::nullopt;
      return RoomKey(1, 0, entry.since);
    case Phase::Head:
    case Phase::Body: {
      const bool behind = entry.phase == Phase::Head ? slow : BehindRate(entry, latest_now_);
      if (behind) return RoomKey(0, busiest_first, ProgressMark(entry));
      // On its way, of the client holding the most, for a newcomer whose
      // side holds fewer: it goes outside, and its request is still read
      // and answered.
      if (load < busiest_load || load <= newcomer_load) return std::nullopt;
      return RoomKey(2, busiest_first, ProgressMark(entry));
    }
    case Phase::Queued:
    case Phase::Parked:
      // A request that only waits, of the client holding the most, for a
      // newcomer whose side holds fewer, counting it. A crowd of like
      // clients does not turn away each other's requests over and over, and
      // when the busiest client has no request that may give way (his
      // replies go out), the others keep theirs.
      if (load < busiest_load || load <= newcomer_load) return std::nullopt;
      return RoomKey(3, busiest_first, entry.since);
    default:
      // On a worker, or its reply goes out: never.
      return std::nullopt;
  }
}

bool ConnectionTable::MakeRoom(const std::string* address, const Entry& keep, Moves& moves) {
  const size_t newcomer_load = Load(keep);
  size_t busiest_load = 0;
  if (address == nullptr) {
    for (const auto& [id, entry] : entries_) {
      if (!entry.dropped && entry.place == Place::Admitted && &entry != &keep) {
        busiest_load = std::max(busiest_load, Load(entry));
      }
    }
  }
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
          address != nullptr ? AddressRoomKey(entry) : TotalRoomKey(entry, newcomer_load, busiest_load);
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
