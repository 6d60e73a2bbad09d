#pragma once
// The door of each client address: requests whose connections found no room
// at the address's cap wait here, read whole, in the order they came, each
// until its turn or its deadline (front_door.md: place at the door). The
// connection table decides when one comes in; the door only keeps the
// lines. Not locked: the table calls it under its own lock.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class Door {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = const void*;

  Door(size_t per_address, Clock::duration wait) : per_address_(per_address), wait_(wait) {}

  enum class Joined { Waiting, Full, Closed };
  // Puts the request of id at the end of its address's line, due at
  // now + wait; Full when that line is full, Closed after Close.
  Joined Join(const std::string& address, Id id, Clock::time_point now);
  bool Closed() const { return closed_; }
  // Someone waits at the address's door.
  bool HasLine(const std::string& address) const { return lines_.count(address) != 0; }
  // The first in the address's line (null when none waits), or the first
  // for whom `first` says so, when any.
  Id First(const std::string& address, const std::function<bool(Id)>& first) const;
  // The first in every line, as First.
  std::vector<Id> Firsts(const std::function<bool(Id)>& first) const;
  // Takes id out of its address's line, wherever it stands in it.
  void Leave(const std::string& address, Id id);
  // Those whose wait is over, from every line.
  std::vector<Id> Overdue(Clock::time_point now) const;
  // No one joins any more; returns everyone who waited, the lines emptied.
  std::vector<Id> Close();

 private:
  struct Place {
    Id id;
    Clock::time_point due;
  };
  const size_t per_address_;
  const Clock::duration wait_;
  std::unordered_map<std::string, std::deque<Place>> lines_;
  bool closed_ = false;
};
