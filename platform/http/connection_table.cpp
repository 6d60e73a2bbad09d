#include "platform/http/connection_table.h"

#include <utility>

ConnectionTable::ConnectionTable(const HttpServerOptions& options, std::function<void(int fd)> drop)
    : options_(options), drop_(std::move(drop)) {}

ConnectionTable::Entry* ConnectionTable::Find(Id id) {
  const auto found = entries_.find(id);
  return found == entries_.end() || found->second.dropped ? nullptr : &found->second;
}

void ConnectionTable::SetBodyBytes(Entry& entry, size_t bytes) {
  body_bytes_ = body_bytes_ - entry.body_bytes + bytes;
  entry.body_bytes = bytes;
}

void ConnectionTable::CountOut(Entry& entry) {
  SetBodyBytes(entry, 0);
  --counted_;
  const auto count = per_address_.find(entry.address);
  if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
}

void ConnectionTable::Drop(Entry& entry) {
  if (entry.dropped) return;
  entry.dropped = true;
  CountOut(entry);
  drop_(entry.fd);
}

bool ConnectionTable::MakeRoom(const std::string* address, const Entry& keep) {
  Entry* idle = nullptr;
  Entry* slow_head = nullptr;
  for (auto& [id, entry] : entries_) {
    if (entry.dropped || &entry == &keep || (address != nullptr && entry.address != *address)) continue;
    if (entry.phase == Phase::Waiting && (idle == nullptr || entry.since < idle->since)) idle = &entry;
    if (entry.phase == Phase::Head && (slow_head == nullptr || entry.since < slow_head->since)) slow_head = &entry;
  }
  Entry* victim = idle != nullptr ? idle : slow_head;
  if (victim == nullptr) return false;
  Drop(*victim);
  return true;
}

bool ConnectionTable::Open(Id id, int fd, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[id];
  entry = Entry();
  entry.fd = fd;
  entry.address = address;
  entry.since = now;
  entry.head_due = now + options_.head_deadline;
  ++counted_;
  const size_t from_address = ++per_address_[address];
  const size_t per_address_cap = options_.max_connections_per_address;
  const bool room = (per_address_cap == 0 || from_address <= per_address_cap || MakeRoom(&address, entry)) &&
                    (options_.max_connections == 0 || counted_ <= options_.max_connections ||
                     MakeRoom(nullptr, entry));
  if (!room) Drop(entry);
  return room;
}

void ConnectionTable::HeadStarted(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) {
    entry->phase = Phase::Head;
    entry->since = now;
  }
}

bool ConnectionTable::BodyStarted(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = Find(id);
  if (entry == nullptr) return false;
  entry->phase = Phase::Body;
  entry->since = now;
  entry->last_moved = now;
  entry->window_start = now;
  entry->window_bytes = 0;
  return true;
}

bool ConnectionTable::BodyArrived(Id id, size_t bytes, size_t capacity, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = Find(id);
  if (entry == nullptr) return false;  // dropped: what is still queued for it is not kept
  entry->last_moved = now;
  entry->window_bytes += bytes;
  if (capacity <= entry->body_bytes) return true;
  const size_t growth = capacity - entry->body_bytes;
  while (body_bytes_ + growth > options_.body_budget_bytes) {
    // The body that moved least recently gives way first: a client that
    // trickles its body loses to one that is sending.
    Entry* stalest = nullptr;
    for (auto& [other_id, other] : entries_) {
      if (other.dropped || &other == entry || other.phase != Phase::Body || other.body_bytes == 0) continue;
      if (stalest == nullptr || other.last_moved < stalest->last_moved) stalest = &other;
    }
    if (stalest == nullptr) return false;
    Drop(*stalest);
  }
  SetBodyBytes(*entry, capacity);
  return true;
}

void ConnectionTable::Serving(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) entry->phase = Phase::Serving;
}

void ConnectionTable::RequestDone(Id id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* entry = Find(id)) {
    entry->phase = Phase::Waiting;
    entry->since = now;
    entry->head_due = now + options_.head_deadline;
    SetBodyBytes(*entry, 0);
  }
}

void ConnectionTable::Close(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  if (!found->second.dropped) CountOut(found->second);
  entries_.erase(found);
}

void ConnectionTable::Tick(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t window_minimum = options_.body_min_bytes_per_second * options_.body_rate_window.count();
  for (auto& [id, entry] : entries_) {
    if (entry.dropped) continue;
    switch (entry.phase) {
      case Phase::Waiting:
      case Phase::Head:
        if (entry.head_due <= now) Drop(entry);
        break;
      case Phase::Body:
        if (now - entry.window_start < options_.body_rate_window) break;
        if (entry.window_bytes < window_minimum) {
          Drop(entry);
        } else {
          entry.window_start = now;
          entry.window_bytes = 0;
        }
        break;
      case Phase::Serving:
        break;
    }
  }
}

size_t ConnectionTable::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counted_;
}

size_t ConnectionTable::BodyBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_bytes_;
}
