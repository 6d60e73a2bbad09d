#pragma once
// The one clock of the system. Code that reads the time or waits for a time
// (sessions, reminders, the e-mail pause, the background worker) asks this
// clock, so tests can put it at a fixed time or move it forward.
#include <functional>
#include <memory>

#include "common/dates.h"

// Current local date and time.
TDateTime AppNow();
// Current time as seconds since 1970-01-01 00:00 UTC (with fraction).
double AppUnixTime();
// Current UTC date and time (HTTP dates, for example).
TDateTime AppNowUtc();

// A replacement time source, giving seconds since 1970-01-01 UTC; an empty
// function puts the real clock back. Safe to call while other threads read.
void SetAppClockSource(std::function<double()> source);

// Test clock: while it lives, AppNow and friends read its time, which stands
// still unless the test sets or advances it, or gives it a rate (then it runs
// that many seconds per real second, so a minute can pass in a second).
// Restores the real clock on destruction. One at a time.
class ScopedTestClock {
 public:
  // Starts at the given local date-time.
  explicit ScopedTestClock(TDateTime localStart);
  ~ScopedTestClock();
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;

  void SetLocal(TDateTime local);
  void SetUnix(double unixSeconds);
  void AdvanceSeconds(double seconds);
  // 0 (the start value) stands still, 1 runs at real speed, 60 a minute per second.
  void SetRate(double secondsPerRealSecond);
  double UnixTime() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
