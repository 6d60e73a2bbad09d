/*
 * Gives the current time as Unix seconds or as a local or UTC date-time, from a replaceable source
 * or else the system clock. The date-time forms go through AppUnixTime, so a replaced source moves
 * them too. A test clock installs a source that reads its shared state; sourceMutex guards the
 * source itself, and a mutex in the state guards the test time.
 */
#include "common/clock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace {

std::mutex sourceMutex;
std::function<double()> source;

double RealUnixTime() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

double AppUnixTime() {
  std::function<double()> current;
  {
    // The source is copied under the lock but called after its release, so a slow source does not
    // block other readers and the two mutexes are not held together here.
    std::lock_guard<std::mutex> lock(sourceMutex);
    current = source;
  }
  return current ? current() : RealUnixTime();
}

TDateTime AppNow() { return UnixToLocalDateTime(AppUnixTime()); }

TDateTime AppNowUtc() { return UnixToUtcDateTime(AppUnixTime()); }

void SetAppClockSource(std::function<double()> newSource) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  source = std::move(newSource);
}

// The time is base plus rate times the real seconds since realStart: with base 1000 and rate 60,
// half a second later it reads 1030. The steady clock keeps changes of the system time out of it.
struct ScopedTestClock::State {
  mutable std::mutex mutex;
  double base = 0;  // seconds since 1970-01-01 UTC at realStart
  double rate = 0;
  std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();

  // Caller holds the mutex.
  double Now() const {
    if (rate == 0) return base;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - realStart;
    return base + rate * elapsed.count();
  }
  void Rebase(double seconds) {
    base = seconds;
    realStart = std::chrono::steady_clock::now();
  }
};

ScopedTestClock::ScopedTestClock(TDateTime localStart) : state_(std::make_shared<State>()) {
  state_->Rebase(LocalDateTimeToUnix(localStart));
  // The source keeps the state alive for a reader that copied it just before
  // this clock goes away.
  SetAppClockSource([state = state_] {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->Now();
  });
}

ScopedTestClock::~ScopedTestClock() {
  SetAppClockSource(nullptr);
}

void ScopedTestClock::SetLocal(TDateTime local) { SetUnix(LocalDateTimeToUnix(local)); }

void ScopedTestClock::SetUnix(double unixSeconds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->Rebase(unixSeconds);
}

void ScopedTestClock::AdvanceSeconds(double seconds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->Rebase(state_->Now() + seconds);
}

void ScopedTestClock::SetRate(double secondsPerRealSecond) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Time already run is folded into the base at the old rate first, or the new rate would apply to
  // it as well and the clock would jump.
  state_->Rebase(state_->Now());
  state_->rate = secondsPerRealSecond;
}

double ScopedTestClock::UnixTime() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Now();
}
