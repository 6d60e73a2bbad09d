/*
 * Keeps a waiting line per address in order of arrival, each place with its due time. First,
 * Firsts and Overdue only name candidates; a place stays taken until Leave or Close removes it. No
 * empty line may stay in the map, since FirstOf reads a line's front unchecked.
 */
#include "platform/http/door.h"

#include <algorithm>

Door::Joined Door::Join(const std::string& address, Id id, Clock::time_point now) {
  if (closed_) return Joined::Closed;
  std::deque<Place>& line = lines_[address];
  if (line.size() >= per_address_) {
    // With a per_address_ of 0, the lookup above has just created this line empty.
    if (line.empty()) lines_.erase(address);
    return Joined::Full;
  }
  line.push_back(Place{id, now + wait_});
  return Joined::Waiting;
}

namespace {

template <typename Line>
Door::Id FirstOf(const Line& line, const std::function<bool(Door::Id)>& first) {
  const auto chosen = std::find_if(line.begin(), line.end(), [&](const auto& place) { return first(place.id); });
  // In a line A, B, C where first holds for C alone, C is chosen; where it holds for none, A.
  return chosen != line.end() ? chosen->id : line.front().id;
}

}  // namespace

Door::Id Door::First(const std::string& address, const std::function<bool(Id)>& first) const {
  const auto line = lines_.find(address);
  return line == lines_.end() ? nullptr : FirstOf(line->second, first);
}

std::vector<Door::Id> Door::Firsts(const std::function<bool(Id)>& first) const {
  std::vector<Id> firsts;
  firsts.reserve(lines_.size());
  for (const auto& [address, line] : lines_) firsts.push_back(FirstOf(line, first));
  return firsts;
}

void Door::Leave(const std::string& address, Id id) {
  const auto line = lines_.find(address);
  if (line == lines_.end()) return;
  const auto at = std::find_if(line->second.begin(), line->second.end(), [id](const Place& place) { return place.id == id; });
  if (at != line->second.end()) line->second.erase(at);
  if (line->second.empty()) lines_.erase(line);
}

std::vector<Door::Id> Door::Overdue(Clock::time_point now) const {
  std::vector<Id> overdue;
  for (const auto& [address, line] : lines_) {
    // A line is in the order of arrival, so of due times too.
    for (const Place& place : line) {
      // A place due exactly now counts as overdue.
      if (place.due > now) break;
      overdue.push_back(place.id);
    }
  }
  return overdue;
}

std::vector<Door::Id> Door::Close() {
  // Stays set, so every later Join gets Closed; a later Leave for a returned id finds no line and
  // does nothing.
  closed_ = true;
  std::vector<Id> waited;
  for (const auto& [address, line] : lines_) {
    for (const Place& place : line) waited.push_back(place.id);
  }
  lines_.clear();
  return waited;
}
