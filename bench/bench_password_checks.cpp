// make bench: what a login's Submit to the password checks costs under
// their lock in a burst larger than can be checked in time, where each
// Submit judges which waiting checks can no longer start before their
// deadline. Eight threads hash (as on an eight-core machine), all busy with
// checks that end only after the burst; the pace of the latest hashes is
// set first by one check that takes as long as a hash.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "service/web/password_checks.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Checks that hold their thread until released.
class Held {
 public:
  PasswordChecks::Check Check() {
    PasswordChecks::Check check;
    check.run = [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
    check.skip = [](auto...) {};
    return check;
  }
  void WaitStarted(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

// The CPU time of this thread: a Submit's cost, whatever else the machine
// runs meanwhile.
double ThreadMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

std::string Address(int n) { return "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250); }

// Submits the burst (addresses in the order their logins come) beside the
// guessers' waiting checks, and prints what a Submit cost.
void Run(const char* what, std::chrono::milliseconds pace, const std::vector<std::string>& guessers,
         const std::vector<std::string>& burst) {
  PasswordChecks::Limits limits;
  limits.threads = 8;
  limits.runningPerAddress = 4;
  limits.waitingGuessing = 750;
  limits.deadline = 10s;
  const std::unordered_set<std::string> guessing(guessers.begin(), guessers.end());
  PasswordChecks checks(limits, [&guessing](const std::string& address) { return guessing.count(address) != 0; });
  // The pace: one check as long as a hash.
  {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    PasswordChecks::Check hash;
    hash.run = [&] {
      std::this_thread::sleep_for(pace);
      std::lock_guard<std::mutex> lock(mutex);
      ran = true;
      done.notify_all();
    };
    hash.skip = [](auto...) {};
    checks.Submit("127.0.0.1", std::move(hash));
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return ran; });
  }
  Held held;
  for (int n = 0; n < 8; ++n) checks.Submit("127.0.0.2", held.Check());
  held.WaitStarted(8);
  for (const std::string& address : guessers) checks.Submit(address, held.Check());
  long told = 0;
  std::vector<double> costs;
  costs.reserve(burst.size());
  const double cpu = ThreadMicroseconds();
  for (const std::string& address : burst) {
    PasswordChecks::Check check = held.Check();
    check.skip = [&told](auto...) { ++told; };
    const Clock::time_point before = Clock::now();
    checks.Submit(address, std::move(check));
    costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  const double cpu_per_submit = (ThreadMicroseconds() - cpu) / static_cast<double>(burst.size());
  const size_t waiting = checks.Waiting();
  std::sort(costs.begin(), costs.end());
  std::printf("| password checks: %s, a hash in %lld ms | %.1f us CPU per submit (wall: median %.1f us, p99 %.0f us) | "
              "%ld told at once, %zu waiting |\n",
              what, static_cast<long long>(pace.count()), cpu_per_submit, costs[costs.size() / 2],
              costs[costs.size() * 99 / 100], told, waiting);
  held.Release();
}

}  // namespace

int main() {
  std::mt19937 random(7);
  // Row 29 of the front door's table: 2,000 right logins, an address each.
  std::vector<std::string> fresh;
  for (int n = 0; n < 2000; ++n) fresh.push_back(Address(n));
  // 16 addresses x 62 logins, 90 from one more, 40 from new addresses, in
  // the order a burst of connects brings them.
  std::vector<std::string> mixed;
  for (int n = 0; n < 16 * 62; ++n) mixed.push_back(Address(3000 + n % 16));
  for (int n = 0; n < 90; ++n) mixed.push_back(Address(3100));
  for (int n = 0; n < 40; ++n) mixed.push_back(Address(3200 + n));
  std::shuffle(mixed.begin(), mixed.end(), random);
  // 750 checks of 16 addresses that guessed wrong of late.
  std::vector<std::string> guessers;
  for (int n = 0; n < 750; ++n) guessers.push_back(Address(4000 + n % 16));
  for (const auto pace : {50ms, 200ms}) {
    Run("2,000 logins, an address each", pace, {}, fresh);
    Run("1,122 logins of 16 x 62, 90 of one address, 40 of an address each", pace, {}, mixed);
    Run("2,000 logins, an address each, beside 750 guessers' checks", pace, guessers, fresh);
  }
}
