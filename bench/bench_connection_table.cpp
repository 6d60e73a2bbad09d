// make bench: what the front door's table costs a connection at the total
// cap, under the lock every accepting thread takes. A crowd of 1,024
// addresses holds 1 to 4 heads each (2,560 connections); each round one of
// them ends and another connects, so every connect makes room at the cap,
// and the clock's rounds look at them. The heads are stalled, or (as in a
// burst the service has fallen behind on) wait unread in their sockets.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/http/connection_table.h"
#include "platform/http/http_server_options.h"

namespace {

using Clock = std::chrono::steady_clock;

ConnectionTable::Id IdOf(long n) { return reinterpret_cast<ConnectionTable::Id>(n); }

void Run(bool unread) {
  const HttpServerOptions options;
  long looks = 0;
  ConnectionTable table(
      options, [](ConnectionTable::Id, int, ConnectionTable::Ending) {},
      [&looks, unread](int) {
        ++looks;
        SocketBytes bytes;
        bytes.any = true;
        bytes.unread = unread;
        return bytes;
      },
      [](ConnectionTable::Id) { return true; });
  std::vector<std::string> addresses;
  for (int n = 0; n < 1024; ++n) addresses.push_back("127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250));
  const Clock::time_point start = Clock::now();
  long next = 1;
  std::vector<long> open;
  for (int n = 0; n < 1024; ++n) {
    for (int k = 0; k <= n % 4; ++k) {
      ConnectionTable::Moves moves;
      table.Open(IdOf(next), static_cast<int>(next), addresses[n], start, moves);
      table.HeadStarted(IdOf(next), start);
      open.push_back(next++);
    }
  }
  // 5 rounds of the clock a second, 350 connects a second (row 26 of the
  // front door's table), over 20 s.
  const int seconds = unread ? 2 : 20;
  const int connects = 350;
  const Clock::time_point began = Clock::now();
  for (int s = 0; s < seconds; ++s) {
    for (int c = 0; c < connects; ++c) {
      const Clock::time_point now = start + std::chrono::seconds(s) + std::chrono::milliseconds(c * 1000 / connects);
      const size_t at = (static_cast<size_t>(s) * connects + c) * 7919u % open.size();
      table.Close(IdOf(open[at]));
      ConnectionTable::Moves moves;
      table.Open(IdOf(next), static_cast<int>(next), addresses[(s * connects + c) * 31 % 1024], now, moves);
      table.HeadStarted(IdOf(next), now);
      open[at] = next++;
      if (c % (connects / 5) == 0) table.Tick(now);
    }
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count() / (seconds * connects);
  std::printf("| front door's table: a connect at the total cap beside 2,560 %s heads of 1,024 addresses, "
              "with the clock's rounds | %.1f us per connect | %.1f sockets looked at per connect |\n",
              unread ? "unread" : "stalled", us, static_cast<double>(looks) / (seconds * connects));
}

}  // namespace

int main() {
  Run(false);
  Run(true);
  return 0;
}
