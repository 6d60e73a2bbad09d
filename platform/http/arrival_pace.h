#pragma once
// How the bytes of a request head or body come, judged by what has come and
// not by how long it has taken: the one definition of "behind the minimum
// rate" the front door uses, and of "stalled".
//
// Behind: a whole window has passed since it began (the grace), and the
// latest window brought fewer bytes than the minimum rate over it. A
// request that ends within its first window is never behind, however slow;
// one that keeps coming at the minimum rate never is, however long it
// takes. Stalled: nothing has come for the quiet time (a client still
// sending sends more often, a byte now and then is still behind once its
// grace is over).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

class ArrivalPace {
 public:
  using Clock = std::chrono::steady_clock;

  ArrivalPace() = default;
  ArrivalPace(Clock::time_point start, Clock::duration window);

  void Arrived(size_t bytes, Clock::time_point now);
  bool Behind(Clock::time_point now, size_t min_bytes_per_second) const;
  bool Stalled(Clock::time_point now, Clock::duration quiet) const;
  // For ordering those behind: the fewer its latest window brought, the
  // further behind it is.
  size_t LatestWindowBytes(Clock::time_point now) const;
  Clock::time_point Start() const { return start_; }

 private:
  // The window in steps of a tenth of it: the latest window is the last
  // kSteps whole steps and the one under way (so that a request at the
  // minimum rate is never behind).
  static constexpr size_t kSteps = 10;
  int64_t StepOf(Clock::time_point at) const;

  Clock::time_point start_;
  Clock::duration step_ = Clock::duration::zero();
  Clock::time_point last_arrival_;
  int64_t latest_step_ = 0;  // the step of the latest bytes counted in steps_
  std::array<uint32_t, kSteps + 1> steps_{};
};
