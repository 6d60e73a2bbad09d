#pragma once
// Who gives way at a connection cap (front_door.md, rule 4): the order in
// which connections make room for a newcomer, from what each holds and what
// its side holds. The connection table judges each connection and carries
// the choice out.
#include <chrono>
#include <cstddef>
#include <optional>
#include <tuple>

namespace give_way {

using Clock = std::chrono::steady_clock;

// What a connection holds, as the rules see it.
enum class Holds {
  HeldAnswer,  // a wrong answer held back
  Idle,        // kept alive, nothing of its next request come
  Stalled,     // a request on its way that no right client holds for long
  OnItsWay,    // a new connection, or a head or body whose bytes keep coming
  Waits,       // read whole: waits in its line for a worker, or for its check
  Busy,        // on a worker, or its reply goes out: never gives way
};

struct Standing {
  Holds holds = Holds::Busy;
  size_t load = 0;          // what its side holds (front_door.md)
  Clock::time_point since;  // when it began to hold it
  // One of a signed-in user's few connections: it never gives way to a
  // client without a session.
  bool kept = false;
};

// What the newcomer's side holds, counting the newcomer, and what the side
// holding the most (but for the newcomer, and of those not kept) holds.
struct Shares {
  size_t newcomer = 0;
  size_t busiest = 0;
  // The newcomer is one of a signed-in user's few connections: whatever
  // clients without a session hold but their replies may give way to it.
  bool newcomer_kept = false;
  // The side holding the most, and more than the newcomer's: its requests
  // on their way and those that only wait may give way.
  bool Busiest(size_t load) const { return newcomer_kept || (load >= busiest && load > newcomer); }
  // Held at least as much as the newcomer's side before it came: its idle
  // connections may give way.
  bool HeldAsMuch(size_t load) const { return newcomer_kept || load + 1 >= newcomer; }
};

// The lowest goes first; none: it does not give way. Its first part is its
// class: what it holds, as the rules rank it (0 to kClasses - 1).
using RoomKey = std::tuple<int, size_t, Clock::time_point>;
constexpr int kClasses = 6;
// At the total cap: in this class, ranked, once one does not give way to a
// newcomer, none after it does (they are ranked by what their side holds,
// or give way to all newcomers or none): all but the idle.
bool LaterOnesKeepToo(int room_class);

// At an address's cap: what has nothing to lose, then what no right client
// holds for long, then the rest on its way; a request read whole only to a
// signed-in user's newcomer. A kept connection only gives way to another
// kept one, and only what it does not use (idle, a held answer, stalled),
// after everything else.
std::optional<RoomKey> AtAddressCap(const Standing& standing, bool newcomer_kept);
// At the total cap: what no right client holds for long, whoever holds it
// (the busiest side's first); an idle connection of a side that held as
// much as the newcomer's; then the busiest side's requests on their way,
// then those that only wait. Kept connections as at an address's cap.
std::optional<RoomKey> AtTotalCap(const Standing& standing, const Shares& shares);

}  // namespace give_way
