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
  entry.body_bytes = bytes;
}

void ConnectionTable::CountOut(Entry& entry, Place place) {
  SetBodyBytes(entry, 0);
  if (entry.place == Place::Outside) --outside_;
  if (entry.place == Place::Admitted) {
    --admitted_;
    if (--entry.address_load->connections == 0) per_address_.erase(entry.address);
    entry.address_load = nullptr;
    UncountClient(entry);
  }
  entry.place = place;
  if (place == Place::Outside) ++outside_;
}

void ConnectionTable::SetClient(Entry& entry, const std::string& client) {
  if (entry.client == client) return;
  if (entry.place == Place::Admitted) UncountClient(entry);
  entry.client = client;
  if (entry.place == Place::Admitted) CountClient(entry);
}

void ConnectionTable::CountClient(Entry& entry) {
  entry.client_count = &per_client_[entry.client];
  ++*entry.client_count;
}

void ConnectionTable::UncountClient(Entry& entry) {
  if (--*entry.client_count == 0) per_client_.erase(entry.client);
  entry.client_count = nullptr;
}

size_t ConnectionTable::Load(const Entry& entry) const {
  if (entry.place == Place::Admitted) return std::max(*entry.client_count, entry.address_load->connections);
  const auto client = per_client_.find(entry.client);
  const auto address = per_address_.find(entry.address);
  return std::max(client != per_client_.end() ? client->second : size_t{0},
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
  if (!OnItsWay(entry)) return false;
  // A head is seen only once whole: its pace has no bytes, and it stalls
  // when it has not come within its window (the quiet time). A body stalls
  // when nothing has come for the quiet time, and is behind once its
  // grace is over and it brings less than the minimum rate.
  return entry.pace.Stalled(latest_now_, options_.quiet_before_closing) ||
         entry.pace.Behind(latest_now_, options_.body_min_bytes_per_second);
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

bool ConnectionTable::OwesAnswers(Clock::time_point now) const {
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

// ---- a connection's life ----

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
  entry.pace = ArrivalPace(now, options_.quiet_before_closing);
  if (Admit(entry, moves)) return Admission::Admitted;
  // Its request still comes in, or is answered, once read. (Just come, it
  // is not overdue: the trim never ends it.)
  MoveOutside(entry, moves);
  return Admission::Outside;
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
  entry->pace = ArrivalPace(now, options_.quiet_before_closing);
}

void ConnectionTable::StartBody(Entry& entry, bool small, Clock::time_point now) {
  entry.phase = Phase::Body;
  entry.small_body = small;
  entry.since = now;
  // Its grace is a whole window after the head.
  entry.pace = ArrivalPace(now, options_.body_rate_window);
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

ConnectionTable::Verdict ConnectionTable::BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Verdict::Gone;  // ended: what is still queued for it is not kept
  entry->pace.Arrived(bytes, now);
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
      // A stalled body would be ended by its rate soon anyway; the others
      // are never ended for memory.
      if (EndStalledBody(address_over ? &address : nullptr, *entry)) continue;
      entry->discarding = true;
      SetBodyBytes(*entry, 0);
      return Verdict::Discard;
    }
  }
  SetBodyBytes(*entry, capacity);
  return Verdict::Keep;
}

bool ConnectionTable::EndStalledBody(const std::string* address, const Entry& keep) {
  for (;;) {
    Id chosen_id = nullptr;
    Entry* chosen = nullptr;
    size_t chosen_bytes = 0;
    for (auto& [id, entry] : entries_) {
      if (entry.ended || &entry == &keep || entry.body_bytes == 0 || entry.phase != Phase::Body) continue;
      if (address != nullptr && entry.address != *address) continue;
      if (!Stalled(entry)) continue;
      const size_t brought = entry.pace.LatestWindowBytes(latest_now_);
      if (chosen == nullptr || brought < chosen_bytes) {
        chosen_id = id;
        chosen = &entry;
        chosen_bytes = brought;
      }
    }
    if (chosen == nullptr) return false;
    // Bytes of it wait unread: the service is behind, not the client. It
    // counts as on its way from now.
    if (bytes_(chosen->fd).unread) {
      chosen->pace.Arrived(0, latest_now_);
      continue;
    }
    Moves none;
    End(chosen_id, *chosen, none, Ending::TellBusy);
    ++closes_.for_memory;
    return true;
  }
}

ConnectionTable::Entrance ConnectionTable::Enter(Id id, const std::string& client, Clock::time_point now,
                                                 Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Heard(now);
  Entry* entry = Find(id);
  if (entry == nullptr) return Entrance::TurnedAway;  // ended meanwhile: its answer goes nowhere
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
    entry->pace = ArrivalPace(now, options_.quiet_before_closing);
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
  const bool admitted = entry.place == Place::Admitted;
  const bool at_total_cap = AtTotalCap();
  const std::string address = entry.address;
  if (!entry.ended) CountOut(entry, Place::Leaving);
  entries_.erase(found);
  if (admitted) RoomCameFree(address, at_total_cap, moves);
  return moves;
}

bool ConnectionTable::AtTotalCap() const { return options_.max_connections != 0 && admitted_ >= OthersCap(); }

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
  // Passed over: one whose address is at its own cap.
  std::unordered_set<Id> full;
  for (;;) {
    Id lightest_id = nullptr;
    Entry* lightest = nullptr;
    size_t lightest_load = 0;
    for (const Id id : door_.Firsts()) {
      if (full.count(id) != 0) continue;
      Entry& entry = entries_.at(id);
      const size_t load = Load(entry);
      if (lightest == nullptr || load < lightest_load) {
        lightest_id = id;
        lightest = &entry;
        lightest_load = load;
      }
    }
    if (lightest == nullptr) return;
    if (Admit(*lightest, moves, false)) {
      LeaveDoor(lightest_id, *lightest, true, moves);
    } else if (AtTotalCap()) {
      return;
    } else {
      full.insert(lightest_id);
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
  if (why == Why::None) return;
  // Whether a stalled client left is asked of the kernel once per quiet
  // time, not at every round: the table's lock is held meanwhile, and a
  // crowd of stalled connections would keep the accepting threads waiting.
  if (why == Why::Left && now < entry.looked_at + options_.quiet_before_closing) return;
  // What the client has sent is read first: the service may be the one
  // that fell behind (a stall of the machine), not the client.
  const SocketBytes bytes = bytes_(entry.fd);
  if (why == Why::Left) entry.looked_at = now;
  if (bytes.unread || (why == Why::Left && !bytes.client_closed)) return;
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
  // Those outside beyond the places whose requests have not come in time since.
  TrimOutside(moves);
  return moves;
}

// ---- who gives way ----

void ConnectionTable::MoveOutside(Entry& entry, Moves& moves) {
  CountOut(entry, Place::Outside);
  if (entry.phase != Phase::Body) entry.phase = Phase::Outside;
  TrimOutside(moves);
}

void ConnectionTable::TrimOutside(Moves& moves) {
  // Too many wait outside (the library accepts more, so that a newcomer
  // is heard at once and finds room by the rules): those whose requests
  // have not come in time go, of the address with the most outside first,
  // the one waiting longest first. Each is told that the server is busy
  // first, and its close lingers, so that a client writing its request
  // just now reads why. One whose request is on its way stays, beyond the
  // places, until it is read and answered: the library's own connection
  // limit bounds them.
  std::unordered_set<const Entry*> unread;
  while (outside_ > options_.max_waiting_outside) {
    std::unordered_map<std::string, size_t> outside_of;
    for (const auto& [id, entry] : entries_) {
      if (!entry.ended && entry.place == Place::Outside) ++outside_of[entry.address];
    }
    Id chosen_id = nullptr;
    Entry* chosen = nullptr;
    std::pair<size_t, Clock::time_point> chosen_key;
    for (auto& [other_id, other] : entries_) {
      if (!Overdue(other) || unread.count(&other) != 0) continue;
      const std::pair<size_t, Clock::time_point> key(static_cast<size_t>(-1) - outside_of[other.address],
                                                     other.since);
      if (chosen != nullptr && key >= chosen_key) continue;
      chosen_id = other_id;
      chosen = &other;
      chosen_key = key;
    }
    if (chosen == nullptr) return;
    // Its request waits unread in the socket: it has come.
    if (bytes_(chosen->fd).unread) {
      unread.insert(chosen);
      continue;
    }
    End(chosen_id, *chosen, moves, Ending::TellBusy);
    ++closes_.outside;
  }
}

bool ConnectionTable::MakeRoom(const std::string* address, const Entry& keep, Moves& moves) {
  give_way::Shares shares;
  shares.newcomer = Load(keep);
  if (address == nullptr) {
    for (const auto& [id, entry] : entries_) {
      if (!entry.ended && entry.place == Place::Admitted && &entry != &keep) {
        shares.busiest = std::max(shares.busiest, Load(entry));
      }
    }
  }
  // Every connection that may give way is ranked once, lowest first (ties
  // in the table's order); the socket of one that looks stalled is asked
  // only when its turn comes. Passed over: a request that only waits but
  // has just started (or resumed), which cannot be withdrawn; one that
  // looked stalled but has bytes unread in its socket is ranked again as
  // on its way. Ranking again by walking the table after each would hold
  // the table's lock for the square of the connections when a burst's
  // requests wait unread.
  struct Candidate {
    give_way::RoomKey key;
    size_t order = 0;
    Id id = nullptr;
    Entry* entry = nullptr;
    bool looked = false;  // its socket was asked whether bytes wait unread
    bool operator>(const Candidate& other) const {
      return std::tie(key, order) > std::tie(other.key, other.order);
    }
  };
  const auto rank = [&](const give_way::Standing& standing) {
    return address != nullptr ? give_way::AtAddressCap(standing) : give_way::AtTotalCap(standing, shares);
  };
  std::vector<Candidate> line;
  for (auto& [id, entry] : entries_) {
    if (entry.ended || entry.place != Place::Admitted || &entry == &keep) continue;
    if (address != nullptr && entry.address != *address) continue;
    if (const std::optional<give_way::RoomKey> key = rank(StandingOf(entry))) {
      line.push_back(Candidate{*key, line.size(), id, &entry});
    }
  }
  const auto first = std::greater<Candidate>();
  std::make_heap(line.begin(), line.end(), first);
  while (!line.empty()) {
    std::pop_heap(line.begin(), line.end(), first);
    Candidate victim = line.back();
    line.pop_back();
    give_way::Standing standing = StandingOf(*victim.entry);
    if (standing.holds == give_way::Holds::Stalled && !victim.looked) {
      victim.looked = true;
      if (bytes_(victim.entry->fd).unread) {
        standing.holds = give_way::Holds::OnItsWay;
        if (const std::optional<give_way::RoomKey> key = rank(standing)) {
          victim.key = *key;
          line.push_back(victim);
          std::push_heap(line.begin(), line.end(), first);
        }
        continue;
      }
    }
    const Phase phase = victim.entry->phase;
    if ((phase == Phase::Queued || phase == Phase::Parked) && !withdraw_(victim.id)) continue;
    GiveWay(victim.id, *victim.entry, moves);
    return true;
  }
  return false;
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
      MoveOutside(entry, moves);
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

size_t ConnectionTable::OthersCap() const {
  return options_.max_connections - std::min(options_.kept_for_newcomers, options_.max_connections / 16);
}

bool ConnectionTable::Admit(Entry& entry, Moves& moves, bool make_room) {
  const Place before = entry.place;
  const size_t body_bytes = entry.body_bytes;
  SetBodyBytes(entry, 0);
  if (before == Place::Outside) --outside_;
  entry.place = Place::Admitted;
  ++admitted_;
  CountClient(entry);
  entry.address_load = &per_address_[entry.address];
  const size_t from_address = ++entry.address_load->connections;
  const size_t per_address_cap = options_.max_connections_per_address;
  // Its side held none before it: the last of the total cap are kept for it.
  const size_t total_cap = Load(entry) == 1 ? options_.max_connections : OthersCap();
  const bool room = (per_address_cap == 0 || from_address <= per_address_cap ||
                     (make_room && MakeRoom(&entry.address, entry, moves))) &&
                    (options_.max_connections == 0 || admitted_ <= total_cap ||
                     (make_room && MakeRoom(nullptr, entry, moves)));
  if (!room) CountOut(entry, before);
  SetBodyBytes(entry, body_bytes);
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
  return admitted_;
}

size_t ConnectionTable::BodyBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_bytes_;
}

ConnectionTable::Closes ConnectionTable::TakeCloses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(closes_, Closes());
}
