#include "platform/http/give_way.h"

namespace give_way {

namespace {

// Of two sides, the one holding more goes first.
size_t BusiestFirst(size_t load) { return static_cast<size_t>(-1) - load; }

// After everything of clients without a session: what a signed-in user's
// kept connection does not use.
std::optional<RoomKey> KeptGivesWay(const Standing& standing) {
  switch (standing.holds) {
    case Holds::HeldAnswer:
    case Holds::Idle:
      return RoomKey(4, 0, standing.since);
    case Holds::Stalled:
      return RoomKey(5, 0, standing.since);
    default:
      return std::nullopt;
  }
}

}  // namespace

bool LaterOnesKeepToo(int room_class) { return room_class != 1; }

std::optional<RoomKey> AtAddressCap(const Standing& standing, bool newcomer_kept) {
  if (standing.kept) return newcomer_kept ? KeptGivesWay(standing) : std::nullopt;
  switch (standing.holds) {
    case Holds::HeldAnswer:
    case Holds::Idle:
      return RoomKey(0, 0, standing.since);
    case Holds::Stalled:
      return RoomKey(1, 0, standing.since);
    case Holds::OnItsWay:
      return RoomKey(2, 0, standing.since);
    case Holds::Waits:
      // Answered 503: an office behind one address keeps its users' pages
      // beside a flood of logins from the same address.
      if (!newcomer_kept) break;
      return RoomKey(3, 0, standing.since);
    case Holds::Busy:
      break;
  }
  return std::nullopt;
}

std::optional<RoomKey> AtTotalCap(const Standing& standing, const Shares& shares) {
  if (standing.kept) return shares.newcomer_kept ? KeptGivesWay(standing) : std::nullopt;
  switch (standing.holds) {
    case Holds::HeldAnswer:
    case Holds::Stalled:
      return RoomKey(0, BusiestFirst(standing.load), standing.since);
    case Holds::Idle:
      // A client who holds less keeps his, whatever the state of his
      // connections; one whose connection went gets in again at once.
      if (!shares.HeldAsMuch(standing.load)) break;
      return RoomKey(1, 0, standing.since);
    case Holds::OnItsWay:
      // It goes outside, and its request is still read and answered.
      if (!shares.Busiest(standing.load)) break;
      return RoomKey(2, BusiestFirst(standing.load), standing.since);
    case Holds::Waits:
      // A crowd of like clients does not turn away each other's requests
      // over and over, and when the busiest client has none that may give
      // way (his replies go out), the others keep theirs.
      if (!shares.Busiest(standing.load)) break;
      return RoomKey(3, BusiestFirst(standing.load), standing.since);
    case Holds::Busy:
      break;
  }
  return std::nullopt;
}

}  // namespace give_way
