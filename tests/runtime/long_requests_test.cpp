// The bound on long requests: a few run at once, the others wait in order.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/http_request.h"
#include "service/runtime/long_requests.h"

namespace {

void WaitUntilWaiting(LongRequestGate& gate, int count) {
  while (gate.Waiting() != count) std::this_thread::yield();
}

}  // namespace

TEST(LongRequestGate, RunsAtMostItsLimitAndAdmitsTheOthersInOrder) {
  LongRequestGate gate(2);
  gate.Enter();
  gate.Enter();
  std::vector<int> order;
  std::mutex orderLock;
  std::vector<std::thread> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back([&, i] {
      LongRequestGate::Turn turn(gate);
      std::lock_guard<std::mutex> hold(orderLock);
      order.push_back(i);
    });
    WaitUntilWaiting(gate, i + 1);  // each has asked before the next
  }
  {
    std::lock_guard<std::mutex> hold(orderLock);
    EXPECT_TRUE(order.empty()) << "none may enter while two hold their turn";
  }
  // One place free: the waiting ones pass through it one by one, in the
  // order they asked.
  gate.Leave();
  for (auto& thread : waiting) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(gate.Waiting(), 0);
  gate.Leave();
}

TEST(LongRequestGate, TellsTheLongRequests) {
  const struct {
    const char* query;
    bool isLong;
  } cases[] = {
      {"page=stats", true},
      {"page=statsimg", true},
      {"page=rproject", true},
      {"page=time_entry_list&format=csv", true},
      {"page=stats&format=xls", true},
      {"page=time_entry_list", false},
      {"page=spendings_weekly", false},
      {"", false},
  };
  for (const auto& c : cases) {
    HttpRequest request("GET", "/", "127.0.0.1", {});
    request.Params().AddText(c.query);
    EXPECT_EQ(IsLongRequest(request), c.isLong) << c.query;
  }
}
