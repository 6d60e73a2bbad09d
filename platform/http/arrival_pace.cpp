/*
 * Counts arriving bytes in a ring of kSteps + 1 time steps, where step s uses slot s % 11. Arrived
 * clears and fills the slots, and Behind compares the sum from LatestWindowBytes with the minimum
 * rate. Stalled looks only at the time of the last arrival.
 */
#include "platform/http/arrival_pace.h"

#include <algorithm>
#include <limits>

ArrivalPace::ArrivalPace(Clock::time_point start, Clock::duration window)
    : start_(start), step_(window / static_cast<int64_t>(kSteps)), last_arrival_(start) {}

int64_t ArrivalPace::StepOf(Clock::time_point at) const {
  if (step_ <= Clock::duration::zero() || at <= start_) return 0;
  return (at - start_) / step_;
}

void ArrivalPace::Arrived(size_t bytes, Clock::time_point now) {
  last_arrival_ = std::max(last_arrival_, now);
  const int64_t step = StepOf(now);
  if (step > latest_step_) {
    // The steps between have brought nothing.
    for (int64_t s = std::max(latest_step_ + 1, step - static_cast<int64_t>(kSteps)); s <= step; ++s) {
      steps_[static_cast<size_t>(s) % steps_.size()] = 0;
    }
    latest_step_ = step;
  }
  if (step < latest_step_ - static_cast<int64_t>(kSteps)) return;  // older than the window kept
  uint32_t& count = steps_[static_cast<size_t>(step) % steps_.size()];
  // The counter stops at its maximum instead of wrapping round to a small number.
  count = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} + bytes, std::numeric_limits<uint32_t>::max()));
}

size_t ArrivalPace::LatestWindowBytes(Clock::time_point now) const {
  const int64_t step = StepOf(now);
  const int64_t first = std::max(step, latest_step_) - static_cast<int64_t>(kSteps);
  size_t bytes = 0;
  // Slots past latest_step_ still hold counts from an earlier round, so the sum must stop there.
  // After a long silence the range is empty and the sum 0.
  for (int64_t s = std::max<int64_t>(first, 0); s <= std::min(step, latest_step_); ++s) {
    bytes += steps_[static_cast<size_t>(s) % steps_.size()];
  }
  return bytes;
}

bool ArrivalPace::Behind(Clock::time_point now, size_t min_bytes_per_second) const {
  if (min_bytes_per_second == 0 || step_ <= Clock::duration::zero()) return false;
  const Clock::duration window = step_ * static_cast<int64_t>(kSteps);
  if (now - start_ < window) return false;
  // For example, 500 bytes per second over a 10 second window asks for 5000 bytes.
  const double least = static_cast<double>(min_bytes_per_second) * std::chrono::duration<double>(window).count();
  return static_cast<double>(LatestWindowBytes(now)) < least;
}

bool ArrivalPace::Stalled(Clock::time_point now, Clock::duration quiet) const {
  return now - last_arrival_ >= quiet;
}
