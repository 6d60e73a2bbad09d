#include "service/runtime/long_requests.h"

#include "platform/http/http_request.h"

void LongRequestGate::Enter() {
  std::unique_lock<std::mutex> hold(lock_);
  const std::uint64_t ticket = nextTicket_++;
  turn_.wait(hold, [&] { return ticket == admitted_ && running_ < limit_; });
  ++admitted_;
  ++running_;
  // The next in line may be admitted too while places are free.
  turn_.notify_all();
}

void LongRequestGate::Leave() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
  }
  turn_.notify_all();
}

int LongRequestGate::Waiting() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(nextTicket_ - admitted_);
}

LongRequestGate& LongRequests() {
  static LongRequestGate gate(2);
  return gate;
}

bool IsLongRequest(const HttpRequest& request) {
  const std::string page = request.Params().GetValue("page");
  return page == "stats" || page == "statsimg" || page == "rproject" || !request.Params().GetValue("format").empty();
}
