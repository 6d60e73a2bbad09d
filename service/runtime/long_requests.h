#pragma once
// Long requests (statistics, reports, downloads) each hold tens of megabytes
// while they run: at most a few run at once, and the others wait their turn
// in the order they came, so the memory of many at once has a bound.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class HttpRequest;

class LongRequestGate {
 public:
  explicit LongRequestGate(int limit) : limit_(limit < 1 ? 1 : limit) {}
  void Enter();  // blocks until fewer than the limit run and every earlier one has entered
  void Leave();
  int Waiting();  // requests that have asked and not yet entered

  // Holds a turn for a scope.
  class Turn {
   public:
    explicit Turn(LongRequestGate& gate) : gate_(gate) { gate_.Enter(); }
    ~Turn() { gate_.Leave(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    LongRequestGate& gate_;
  };

 private:
  const int limit_;
  std::mutex lock_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t admitted_ = 0;  // tickets below this have entered
  int running_ = 0;
};

// The service's gate: two long requests at once keep the cores busy while
// the memory they hold stays bounded however many clients ask.
LongRequestGate& LongRequests();

// A statistics table or chart, a project report, or any download (format=).
bool IsLongRequest(const HttpRequest& request);
