#include "platform/http/connection_table.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The socket's clock of the latest bytes counts in the kernel's ticks.
constexpr std::chrono::milliseconds kClockSlack{50};

}  // namespace

ConnectionTable::ConnectionTable(const HttpServerOptions& options, std::function<void(Id id, int fd, Ending ending)> end,
                                 std::function<SocketBytes(int fd)> bytes, std::function<bool(Id id)> withdraw)
    : options_(options),
      end_(std::move(end)),
      bytes_(std::move(bytes)),
      withdraw_(std::move(withdraw)),
      door_(options.max_at_door_per_address, options.door_wait) {}

void ConnectionTable::Heard(Clock::time_point now) { latest_now_ = std::max(latest_now_, now); }

ConnectionTable::Entry* ConnectionTable::Find(Id id) {
  const auto found = entries_.find(id);
  return found == entries_.end() || found->second.ended ? nullptr : &found->second;
}

// ---- counts ----

void ConnectionTable::SetBodyBytes(Entry& entry, size_t bytes) {
  body_bytes_ = body_bytes_ - entry.body_bytes + bytes;
  if (entry.place == Place::Admitted) {
    entry.address_load->body_bytes = entry.address_load->body_bytes - entry.body_bytes + bytes;
  }
  if ((entry.body_bytes == 0) != (bytes == 0)) {
    if (bytes == 0) {
      with_body_bytes_.erase(&entry);
    } else {
      with_body_bytes_.insert(&entry);
    }
  }
  entry.body_bytes = bytes;
}

namespace {

// Takes the item at `slot` out of a list whose items know their slots.
template <typename Item, typename SlotOf>
void TakeOut(std::vector<Item*>& list, size_t slot, SlotOf slot_of) {
  list[slot] = list.back();
  slot_of(*list[slot]) = slot;
  list.pop_back();
}

}  // namespace

void ConnectionTable::CountIn(Entry& entry) {
  if (entry.place == Place::Outside) --outside_;
  entry.place = Place::Admitted;
  entry.admitted_slot = admitted_.size();
  admitted_.push_back(&entry);
  CountClient(entry);
  entry.address_load = &per_address_[entry.address];
  ++entry.address_load->connections;
  entry.address_slot = entry.address_load->admitted.size();
  entry.address_load->admitted.push_back(&entry);
}

void ConnectionTable::CountOut(Entry& entry, Place place) {
  SetBodyBytes(entry, 0);
  if (entry.place == Place::Outside) --outside_;
  if (entry.place == Place::Admitted) {
    TakeOut(admitted_, entry.admitted_slot, [](Entry& e) -> size_t& { return e.admitted_slot; });
    TakeOut(entry.address_load->admitted, entry.address_slot, [](Entry& e) -> size_t& { return e.address_slot; });
    if (--entry.address_load->connections == 0) per_address_.erase(entry.address);
    entry.address_load = nullptr;
    UncountClient(entry);
  }
  entry.place = place;
  if (place == Place::Outside) ++outside_;
}

void ConnectionTable::SetClient(Entry& entry, const std::string& client, bool signed_in) {
  entry.signed_in = signed_in;
  if (entry.client == client) return;
  if (entry.place == Place::Admitted) UncountClient(entry);
  entry.client = client;
  if (entry.place == Place::Admitted) CountClient(entry);
}

void ConnectionTable::CountClient(Entry& entry) {
  ClientLoad& client = per_client_[entry.client];
  entry.client_load = &client;
  entry.client_slot = client.admitted.size();
  client.admitted.push_back(&entry);
  entry.kept = entry.signed_in && client.kept < options_.connections_kept_per_user;
  if (entry.kept) ++client.kept;
}

void ConnectionTable::UncountClient(Entry& entry) {
  ClientLoad& client = *entry.client_load;
  TakeOut(client.admitted, entry.client_slot, [](Entry& e) -> size_t& { return e.client_slot; });
  entry.client_load = nullptr;
  if (entry.kept) {
    entry.kept = false;
    --client.kept;
    const auto other = std::find_if(client.admitted.begin(), client.admitted.end(),
                                    [](const Entry* e) { return !e->kept && e->signed_in; });
    if (other != client.admitted.end()) {
      (*other)->kept = true;
      ++client.kept;
      Restand(**other);
    }
  }
  if (client.admitted.empty()) per_client_.erase(entry.client);
}

bool ConnectionTable::Kept(const Entry& entry) const {
  if (entry.place == Place::Admitted) return entry.kept;
  if (!entry.signed_in) return false;
  const auto client = per_client_.find(entry.client);
  return client == per_client_.end() || client->second.kept < options_.connections_kept_per_user;
}

size_t ConnectionTable::Load(const Entry& entry) const {
  if (entry.place == Place::Admitted) {
    return std::max(entry.client_load->admitted.size(), entry.address_load->connections);
  }
  const auto client = per_client_.find(entry.client);
  const auto address = per_address_.find(entry.address);
  return std::max(client != per_client_.end() ? client->second.admitted.size() : size_t{0},
                  address != per_address_.end() ? address->second.connections : size_t{0});
}

void ConnectionTable::End(Id id, Entry& entry, Moves& moves, Ending ending) {
  if (entry.ended) return;
  CountOut(entry, Place::Leaving);
  entry.ended = true;
  // A connection whose wrong answer is held back is suspended: the library
  // sees no socket of it, so it is shut at once and woken.
  if (entry.phase == Phase::Holding) {
    ending = Ending::Now;
    moves.closed.push_back(id);
  }
  end_(id, entry.fd, ending);
  if (ending == Ending::Now) return;
  entry.linger_due = latest_now_ + options_.linger_time;
  lingering_.push_back(id);
  // They hold the library's connections meanwhile.
  while (lingering_.size() > std::max<size_t>(options_.max_ending_gently, 1)) {
    const Id oldest = lingering_.front();
    lingering_.pop_front();
    const auto found = entries_.find(oldest);
    if (found != entries_.end() && found->second.ended) end_(oldest, found->second.fd, Ending::Now);
  }
}

// ---- judging a connection by what has come on it ----

bool ConnectionTable::OnItsWay(const Entry& entry) const {
  switch (entry.phase) {
    case Phase::Head:
    case Phase::Body:
      return true;
    case Phase::Waiting:
    case Phase::Outside:
      return entry.spoke || !entry.served_before;
    default:
      return false;
  }
}

bool ConnectionTable::IdleAfterReply(const Entry& entry) const {
  return (entry.phase == Phase::Waiting || entry.phase == Phase::Outside) && entry.served_before && !entry.spoke;
}

bool ConnectionTable::Stalled(const Entry& entry) const {
  if (entry.phase == Phase::Holding) return true;
  if (!OnItsWay(entry) || latest_now_ < entry.unread_until) return false;
  // A head is seen only once whole: its pace has no bytes, and it stalls
  // when it has not come within its window (the quiet time). A body stalls
  // when nothing has come for the quiet time, and is behind once its
  // grace is over and it brings less than the minimum rate.
  return entry.pace.Stalled(latest_now_, options_.quiet_before_closing) ||
         entry.pace.Behind(latest_now_, options_.body_min_bytes_per_second);
}

bool ConnectionTable::WaitsUnread(Entry& entry) {
  if (latest_now_ < entry.unread_until) return true;
  if (!bytes_(entry.fd).unread) return false;
  entry.unread_until = latest_now_ + options_.quiet_before_closing;
  return true;
}

bool ConnectionTable::Overdue(const Entry& entry) const {
  if (entry.ended || entry.place != Place::Outside) return false;
  if (IdleAfterReply(entry)) return latest_now_ - entry.since >= options_.quiet_before_closing;
  return Stalled(entry);
}

give_way::Standing ConnectionTable::StandingOf(const Entry& entry) const {
  using give_way::Holds;
  give_way::Standing standing;
  standing.load = Load(entry);
  standing.since = entry.since;
  standing.kept = Kept(entry);
  switch (entry.phase) {
    case Phase::Holding:
      standing.holds = Holds::HeldAnswer;
      break;
    case Phase::Queued:
    case Phase::Parked:
      standing.holds = Holds::Waits;
      break;
    case Phase::Waiting:
    case Phase::Head:
    case Phase::Body:
    case Phase::Outside:
      standing.holds = IdleAfterReply(entry) ? Holds::Idle : Stalled(entry) ? Holds::Stalled : Holds::OnItsWay;
      break;
    default:
      standing.holds = Holds::Busy;
      break;
  }
  return standing;
}

bool ConnectionTable::OwesAnswers(Clock::time_point now, bool can_tell) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (entry.ended) continue;
    switch (entry.phase) {
      case Phase::Queued:
      case Phase::Running:
      case Phase::Parked:
      case Phase::Holding:
      case Phase::Answering:
      case Phase::AtDoor:
        return true;
      default: {
        // Waiting, a head or a body: what the client has sent and the
        // library has not read yet is owed an answer, and so is what it may
        // be sending just now (it was heard from within the quiet time); a
        // stalled head or body is not.
        if (now - entry.since < options_.quiet_before_closing) return true;
        const SocketBytes bytes = bytes_(entry.fd);
        if (bytes.unread) return true;
        const bool waits = entry.phase == Phase::Waiting || entry.phase == Phase::Outside;
        if (!can_tell && waits && bytes.since_latest < options_.quiet_before_closing) return true;
      }
    }
  }
  return false;
}

// ---- a connection's life ----

ConnectionTable::Admission ConnectionTable::Open(Id id, int fd, const std::string& address, Clock::time_point now,
                                                 Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry& entry = entries_[id];
  entry = Entry();
  entry.id = id;
  entry.fd = fd;
  entry.address = address;
  entry.client = address;
  entry.place = Place::Leaving;
  entry.since = now;
  entry.head_due = now + options_.head_deadline;
  entry.pace = ArrivalPace(now, options_.quiet_before_closing);
  if (Admit(entry, moves)) return Admission::Admitted;
  // Its request still comes in, or is answered, once read.
  MoveOutside(entry);
  return Admission::Outside;
}

void ConnectionTable::HeadStarted(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return;
  // One outside stays outside; its head's start counts as news from it.
  if (entry->place == Place::Admitted) SetPhase(*entry, Phase::Head);
  entry->since = now;
  entry->spoke = true;
  entry->pace = ArrivalPace(now, options_.quiet_before_closing);
  entry->unread_until = Clock::time_point();  // the library read what waited
}

void ConnectionTable::StartBody(Entry& entry, bool small, Clock::time_point now) {
  entry.small_body = small;
  entry.since = now;
  // Its grace is a whole window after the head.
  entry.pace = ArrivalPace(now, options_.body_rate_window);
  entry.discarding = false;
  SetPhase(entry, Phase::Body);
}

ConnectionTable::Start ConnectionTable::BodyStarted(Id id, bool small, const std::string& client, bool signed_in,
                                                    Clock::time_point now, Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Start::Gone;
  SetClient(*entry, client, signed_in);
  // Room may have come free since it opened (a signed-in user's newcomer
  // within his few also makes room now that it is known); else a small
  // body is read, and once read its request may take the room of a request
  // of a client holding more, or waits at its address's door.
  if (entry->place == Place::Admitted || Admit(*entry, moves, Kept(*entry)) || small) {
    StartBody(*entry, small, now);
    return Start::Go;
  }
  entry->phase = Phase::Answering;
  return Start::TurnAway;
}

ConnectionTable::Verdict ConnectionTable::BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Verdict::Gone;  // ended: what is still queued for it is not kept
  entry->pace.Arrived(bytes, now);
  entry->unread_until = Clock::time_point();  // the library read what waited
  if (entry->discarding) return Verdict::Discard;
  if (capacity <= entry->body_bytes) return Verdict::Keep;
  // A small body is always kept: its memory is bounded by the connection
  // cap, and a budget full of large bodies must not refuse every form.
  // A stalled body would be ended by its rate soon anyway; the others are
  // never ended for memory.
  if (capacity > options_.body_small_bytes && !EndStalledBodies(*entry, capacity - entry->body_bytes)) {
    entry->discarding = true;
    SetBodyBytes(*entry, 0);
    return Verdict::Discard;
  }
  SetBodyBytes(*entry, capacity);
  return Verdict::Keep;
}

bool ConnectionTable::BodyFits(const Entry& entry, size_t growth) const {
  // (Outside, its bytes count only in the whole budget.)
  const auto address = per_address_.find(entry.address);
  const size_t of_address = address != per_address_.end() ? address->second.body_bytes : 0;
  return of_address + growth <= options_.body_budget_per_address_bytes &&
         body_bytes_ + growth <= options_.body_budget_bytes;
}

bool ConnectionTable::EndStalledBodies(Entry& keep, size_t growth) {
  if (BodyFits(keep, growth)) return true;
  // Ranked once, the one that brought least of late first; one whose bytes
  // wait unread is passed over (and is on its way from then on).
  std::vector<std::pair<size_t, Entry*>> stalled;
  for (Entry* entry : with_body_bytes_) {
    if (entry != &keep && !entry->ended && entry->phase == Phase::Body && Stalled(*entry)) {
      stalled.emplace_back(entry->pace.LatestWindowBytes(latest_now_), entry);
    }
  }
  std::sort(stalled.begin(), stalled.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [brought, entry] : stalled) {
    const auto address = per_address_.find(keep.address);
    const bool address_over = address != per_address_.end() &&
                              address->second.body_bytes + growth > options_.body_budget_per_address_bytes;
    // Over its address's share, only a body of that address makes room.
    if (address_over && entry->address != keep.address) continue;
    if (WaitsUnread(*entry)) continue;
    Moves none;
    End(entry->id, *entry, none, Ending::TellBusy);
    ++closes_.for_memory;
    if (BodyFits(keep, growth)) return true;
  }
  return false;
}

ConnectionTable::Entrance ConnectionTable::Enter(Id id, const std::string& client, bool signed_in,
                                                 Clock::time_point now, Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Entrance::TurnedAway;  // ended meanwhile: its answer goes nowhere
  SetClient(*entry, client, signed_in);
  if (entry->place == Place::Admitted) {
    SetPhase(*entry, Phase::Queued);
    return Entrance::In;
  }
  const auto turn_away = [&] {
    entry->phase = Phase::Answering;
    SetBodyBytes(*entry, 0);
    return Entrance::TurnedAway;
  };
  // A large body read without being kept is answered 503 once read.
  if (door_.Closed() || entry->discarding) return turn_away();
  // Those already waiting come in first, but for a signed-in user's few.
  if ((!door_.HasLine(entry->address) || Kept(*entry)) && Admit(*entry, moves)) {
    SetPhase(*entry, Phase::Queued);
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
    SetPhase(entry, Phase::Queued);
    moves.let_in.push_back(id);
  } else {
    entry.phase = Phase::Answering;
    SetBodyBytes(entry, 0);
    moves.turned_away.push_back(id);
  }
}

void ConnectionTable::LetInAt(const std::string& address, Moves& moves) {
  for (;;) {
    const Id id = door_.First(address, [this](Id waiting) { return Kept(entries_.at(waiting)); });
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
    SetPhase(*entry, Phase::Holding);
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
  if (Entry* entry = Find(id)) SetPhase(*entry, phase);
}

void ConnectionTable::SetPhase(Entry& entry, Phase phase) {
  entry.phase = phase;
  Restand(entry);
}

void ConnectionTable::Queued(Id id, const std::string& client, bool signed_in) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) {
    SetClient(*entry, client, signed_in);
    SetPhase(*entry, Phase::Queued);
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
    entry->served_before = true;
    entry->spoke = false;
    entry->since = now;
    entry->head_due = now + options_.head_deadline;
    entry->pace = ArrivalPace(now, options_.quiet_before_closing);
    SetBodyBytes(*entry, 0);
    SetPhase(*entry, Phase::Waiting);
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
  const bool admitted = entry.place == Place::Admitted;
  const bool at_total_cap = AtTotalCap();
  const std::string address = entry.address;
  if (!entry.ended) CountOut(entry, Place::Leaving);
  entries_.erase(found);
  if (admitted) RoomCameFree(address, at_total_cap, moves);
  return moves;
}

bool ConnectionTable::AtTotalCap() const {
  return options_.max_connections != 0 && admitted_.size() >= options_.max_connections;
}

void ConnectionTable::RoomCameFree(const std::string& address, bool at_total_cap, Moves& moves) {
  // At the total cap a side holding many connections whose replies go out
  // slowly would otherwise take back each room it frees, and the requests
  // of one holding few would wait at their door until they are turned away.
  if (at_total_cap) {
    LetInLightestFirst(moves);
  } else if (door_.HasLine(address)) {
    LetInAt(address, moves);
  }
}

void ConnectionTable::LetInLightestFirst(Moves& moves) {
  // Ranked once; passed over: one whose address is at its own cap.
  std::vector<std::tuple<bool, size_t, Entry*>> firsts;
  for (const Id id : door_.Firsts([this](Id waiting) { return Kept(entries_.at(waiting)); })) {
    Entry& entry = entries_.at(id);
    firsts.emplace_back(!Kept(entry), Load(entry), &entry);
  }
  std::sort(firsts.begin(), firsts.end());
  for (const auto& [unkept, load, entry] : firsts) {
    if (Admit(*entry, moves, false)) {
      LeaveDoor(entry->id, *entry, true, moves);
    } else if (AtTotalCap()) {
      return;
    }
  }
}

// ---- the clock ----

void ConnectionTable::Expire(Id id, Entry& entry, Clock::time_point now, Moves& moves) {
  // Left: stalled, and its client has closed its side, so the rest of its
  // request can never come; the library would see that only once it reads
  // from the socket again.
  enum class Why { None, Idle, LateHead, SlowBody, Left };
  Why why = Why::None;
  switch (entry.phase) {
    case Phase::Waiting:
    case Phase::Outside:
      if (entry.spoke) {
        if (entry.head_due <= now) why = Why::LateHead;
      } else if (now - entry.since >= options_.keep_alive_timeout) {
        why = Why::Idle;
      }
      break;
    case Phase::Head:
      if (entry.head_due <= now) {
        why = Why::LateHead;
      } else if (entry.pace.Stalled(now, options_.quiet_before_closing)) {
        why = Why::Left;
      }
      break;
    case Phase::Body:
      if (entry.pace.Behind(now, options_.body_min_bytes_per_second) ||
          entry.pace.Stalled(now, options_.keep_alive_timeout)) {
        why = Why::SlowBody;
      } else if (entry.pace.Stalled(now, options_.quiet_before_closing)) {
        why = Why::Left;
      }
      break;
    default:
      break;
  }
  // What the client has sent is read first: the service may be the one
  // that fell behind (a stall of the machine), not the client. A socket
  // found holding unread bytes, and whether a stalled client left, are
  // asked of the kernel once per quiet time, not at every round: the
  // table's lock is held meanwhile, and a crowd of stalled connections
  // would keep the accepting threads waiting.
  if (why == Why::None || now < entry.unread_until) return;
  if (why == Why::Left && now < entry.looked_at + options_.quiet_before_closing) return;
  const SocketBytes bytes = bytes_(entry.fd);
  if (why == Why::Left) entry.looked_at = now;
  if (bytes.unread) {
    entry.unread_until = now + options_.quiet_before_closing;
    return;
  }
  if (why == Why::Left && !bytes.client_closed) return;
  if (why == Why::Idle && (entry.served_before ? bytes.since_latest + kClockSlack < now - entry.since : bytes.any)) {
    // Bytes of its request came (a request line not yet whole in the
    // library's buffer): the head's deadline runs.
    if (entry.head_due > now) return;
    why = Why::LateHead;
  }
  const bool admitted = entry.place == Place::Admitted;
  const bool at_total_cap = AtTotalCap();
  switch (why) {
    case Why::Idle:
      // Nothing owed: it ends gently, so that a request its client writes
      // just now does not reset it (the client sees the end and asks again).
      End(id, entry, moves, Ending::Gently);
      break;
    case Why::LateHead:
      End(id, entry, moves, Ending::Now);
      ++closes_.late_heads;
      break;
    case Why::Left:
      End(id, entry, moves, Ending::Now);
      break;
    default:
      End(id, entry, moves, Ending::Now);
      ++closes_.slow_bodies;
      break;
  }
  if (admitted) RoomCameFree(entry.address, at_total_cap, moves);
}

ConnectionTable::Moves ConnectionTable::Tick(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Moves moves;
  for (auto& [id, entry] : entries_) {
    if (!entry.ended) Expire(id, entry, now, moves);
  }
  // Those ended gently whose linger is over (the library has not closed
  // them: their clients neither closed nor sent more).
  while (!lingering_.empty()) {
    const auto found = entries_.find(lingering_.front());
    if (found != entries_.end() && found->second.ended && found->second.linger_due > now) break;
    if (found != entries_.end() && found->second.ended) end_(found->first, found->second.fd, Ending::Now);
    lingering_.pop_front();
  }
  for (const Id id : door_.Overdue(now)) LeaveDoor(id, entries_.at(id), false, moves);
  // Ranked only while the cap is full.
  if (!AtTotalCap()) room_lines_.clear();
  // Those outside beyond the places whose requests have not come in time since.
  TrimOutside(moves);
  return moves;
}

// ---- who gives way ----

void ConnectionTable::MoveOutside(Entry& entry) {
  CountOut(entry, Place::Outside);
  if (entry.phase != Phase::Body) entry.phase = Phase::Outside;
}

void ConnectionTable::TrimOutside(Moves& moves) {
  // Too many wait outside (the library accepts more, so that a newcomer
  // is heard at once and finds room by the rules): those whose requests
  // have not come in time go, of the address with the most outside first,
  // the one waiting longest first. Each is told that the server is busy
  // first, and its close lingers, so that a client writing its request
  // just now reads why. One whose request is on its way stays, beyond the
  // places, until it is read and answered: the library's own connection
  // limit bounds them. Ranked once, each socket asked once at most.
  if (outside_ <= options_.max_waiting_outside) return;
  std::unordered_map<std::string, size_t> outside_of;
  for (const auto& [id, entry] : entries_) {
    if (!entry.ended && entry.place == Place::Outside) ++outside_of[entry.address];
  }
  std::vector<std::tuple<size_t, Clock::time_point, Entry*>> overdue;
  for (auto& [id, entry] : entries_) {
    if (Overdue(entry)) overdue.emplace_back(static_cast<size_t>(-1) - outside_of[entry.address], entry.since, &entry);
  }
  std::sort(overdue.begin(), overdue.end());
  for (const auto& [most_first, since, entry] : overdue) {
    if (outside_ <= options_.max_waiting_outside) return;
    if (WaitsUnread(*entry)) continue;
    End(entry->id, *entry, moves, Ending::TellBusy);
    ++closes_.outside;
  }
}

bool ConnectionTable::MakeRoom(const std::string* address, const Entry& keep, Moves& moves) {
  return address != nullptr ? MakeRoomAtAddressCap(keep, moves) : MakeRoomAtTotalCap(keep, moves);
}

bool ConnectionTable::TryGiveWay(Entry& entry, Moves& moves) {
  if (StandingOf(entry).holds == give_way::Holds::Stalled && WaitsUnread(entry)) return false;
  if ((entry.phase == Phase::Queued || entry.phase == Phase::Parked) && !withdraw_(entry.id)) return false;
  GiveWay(entry.id, entry, moves);
  return true;
}

bool ConnectionTable::MakeRoomAtAddressCap(const Entry& keep, Moves& moves) {
  // The address's own, ranked once; one that looked stalled but whose
  // bytes wait unread is ranked again as on its way.
  const bool kept = Kept(keep);
  std::vector<std::pair<give_way::RoomKey, Entry*>> line;
  for (Entry* entry : keep.address_load->admitted) {
    if (entry == &keep) continue;
    if (const auto key = give_way::AtAddressCap(StandingOf(*entry), kept)) line.emplace_back(*key, entry);
  }
  std::sort(line.begin(), line.end());
  for (size_t i = 0; i < line.size(); ++i) {
    Entry& entry = *line[i].second;
    if (TryGiveWay(entry, moves)) return true;
    if (latest_now_ >= entry.unread_until) continue;
    if (const auto key = give_way::AtAddressCap(StandingOf(entry), kept)) {
      const std::pair<give_way::RoomKey, Entry*> again(*key, &entry);
      line.insert(std::upper_bound(line.begin() + static_cast<std::ptrdiff_t>(i) + 1, line.end(), again), again);
    }
  }
  return false;
}

namespace {

// How often the room lines are ranked again while the cap is full, as the
// table's clock goes.
constexpr std::chrono::milliseconds kRankEvery{200};
// At most this many are passed over in a line for one newcomer because
// they would give way to others but not to him (idle connections of sides
// holding less than his): the rest of the line waits for the next one.
constexpr size_t kPassedOverAtMost = 64;

// Those who may give way to anyone: the rules as a signed-in user's
// newcomer finds them.
give_way::Shares Anyone() {
  give_way::Shares shares;
  shares.newcomer_kept = true;
  return shares;
}

}  // namespace

void ConnectionTable::RankRoom() {
  room_lines_.assign(give_way::kClasses, RoomLine());
  ranked_at_ = latest_now_;
  room_busiest_ = 0;
  for (Entry* entry : admitted_) {
    const give_way::Standing standing = StandingOf(*entry);
    if (!standing.kept) room_busiest_ = std::max(room_busiest_, standing.load);
    if (const auto key = give_way::AtTotalCap(standing, Anyone())) {
      room_lines_[static_cast<size_t>(std::get<0>(*key))].ranked.emplace_back(*key, entry->id);
    }
  }
  for (RoomLine& line : room_lines_) std::sort(line.ranked.begin(), line.ranked.end());
}

void ConnectionTable::Restand(Entry& entry) {
  if (room_lines_.empty() || entry.place != Place::Admitted) return;
  const give_way::Standing standing = StandingOf(entry);
  if (!standing.kept) room_busiest_ = std::max(room_busiest_, standing.load);
  if (const auto key = give_way::AtTotalCap(standing, Anyone())) {
    RoomLine& line = room_lines_[static_cast<size_t>(std::get<0>(*key))];
    const std::pair<give_way::RoomKey, Id> place(*key, entry.id);
    line.ranked.insert(std::upper_bound(line.ranked.begin() + static_cast<std::ptrdiff_t>(line.next),
                                        line.ranked.end(), place),
                       place);
  }
}

bool ConnectionTable::MakeRoomAtTotalCap(const Entry& keep, Moves& moves) {
  if (room_lines_.empty() || latest_now_ >= ranked_at_ + kRankEvery) RankRoom();
  give_way::Shares shares;
  shares.newcomer = Load(keep);
  shares.newcomer_kept = Kept(keep);
  shares.busiest = room_busiest_;
  for (size_t room_class = 0; room_class < room_lines_.size(); ++room_class) {
    RoomLine& line = room_lines_[room_class];
    size_t passed = 0;
    for (size_t i = line.next; i < line.ranked.size() && passed < kPassedOverAtMost; ++i) {
      Entry* entry = line.ranked[i].second != nullptr ? Find(line.ranked[i].second) : nullptr;
      std::optional<give_way::RoomKey> key;
      if (entry != nullptr && entry != &keep && entry->place == Place::Admitted) {
        key = give_way::AtTotalCap(StandingOf(*entry), Anyone());
      }
      const bool still_there = key && static_cast<size_t>(std::get<0>(*key)) == room_class;
      if (still_there && !give_way::AtTotalCap(StandingOf(*entry), shares)) {
        if (give_way::LaterOnesKeepToo(static_cast<int>(room_class))) break;
        ++passed;
        continue;
      }
      // Out of the line: it moved on since it was ranked (its new place, if
      // any, is further on), or it is chosen now.
      line.ranked[i].second = nullptr;
      while (line.next < line.ranked.size() && line.ranked[line.next].second == nullptr) ++line.next;
      if (!still_there) continue;
      if (TryGiveWay(*entry, moves)) return true;
      // Found on its way (its bytes wait unread): ranked again as such.
      if (latest_now_ < entry->unread_until) Restand(*entry);
    }
  }
  return false;
}

void ConnectionTable::GiveWay(Id id, Entry& entry, Moves& moves) {
  switch (entry.phase) {
    case Phase::Waiting:
    case Phase::Head:
      // Its head has not come, or not whole, but may be on its way: it
      // waits outside, so that request still gets its answer.
      MoveOutside(entry);
      break;
    case Phase::Body:
      // A small one is read to its end, and its request waits at the door.
      // A large one is read to its end without being kept (the library
      // cannot answer in the middle of a body) and answered 503.
      if (!entry.small_body) entry.discarding = true;
      MoveOutside(entry);
      break;
    case Phase::Queued:
    case Phase::Parked:
      CountOut(entry, Place::Leaving);
      entry.phase = Phase::Answering;
      moves.gave_way.push_back(id);
      break;
    default:
      // A held answer: the only one closed without its answer.
      End(id, entry, moves, Ending::Now);
      ++closes_.held_answers;
      break;
  }
}

bool ConnectionTable::Admit(Entry& entry, Moves& moves, bool make_room) {
  const Place before = entry.place;
  const size_t body_bytes = entry.body_bytes;
  SetBodyBytes(entry, 0);
  CountIn(entry);
  const size_t per_address_cap = options_.max_connections_per_address;
  const bool room = (per_address_cap == 0 || entry.address_load->connections <= per_address_cap ||
                     (make_room && MakeRoom(&entry.address, entry, moves))) &&
                    (options_.max_connections == 0 || admitted_.size() <= options_.max_connections ||
                     (make_room && MakeRoom(nullptr, entry, moves)));
  if (!room) CountOut(entry, before);
  SetBodyBytes(entry, body_bytes);
  if (room) Restand(entry);
  return room;
}

// ---- for the stop and the counts ----

void ConnectionTable::TellOfTheStop(bool arriving) {
  std::lock_guard<std::mutex> lock(mutex_);
  Moves none;
  for (auto& [id, entry] : entries_) {
    if (entry.ended) continue;
    const bool waits = entry.phase == Phase::Waiting || entry.phase == Phase::Outside;
    const bool unanswered = waits || entry.phase == Phase::Head || entry.phase == Phase::Body;
    const bool idle = waits && !entry.spoke && !bytes_(entry.fd).unread;
    if (arriving ? unanswered : idle) End(id, entry, none, Ending::TellStopping);
  }
}

size_t ConnectionTable::EndedStillOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& item) { return item.second.ended; }));
}

size_t ConnectionTable::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return admitted_.size();
}

size_t ConnectionTable::BodyBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_bytes_;
}

ConnectionTable::Closes ConnectionTable::TakeCloses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(closes_, Closes());
}
