// make bench: what the front door's table costs a connection at the total
// cap, under the lock every accepting thread takes. A crowd of addresses
// holds 1 to 4 heads each, as many as the cap; each round one of them ends
// and another connects, so every connect makes room at the cap, and the
// clock's rounds look at them. The heads are stalled, or (as in a burst the
// service has fallen behind on) wait unread in their sockets.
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
  HttpServerOptions options;
  // The crowd's heads are renewed within their deadline: the cap stays full.
  options.head_deadline = std::chrono::hours(1);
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
  const Clock::time_point start = Clock::now();
  long next = 1;
  std::vector<long> open;
  for (int n = 0; open.size() < options.max_connections; ++n) {
    addresses.push_back("127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250));
    for (int k = 0; k <= n % 4 && open.size() < options.max_connections; ++k) {
      ConnectionTable::Moves moves;
      table.Open(IdOf(next), static_cast<int>(next), addresses.back(), start, moves);
      table.HeadStarted(IdOf(next), start);
      open.push_back(next++);
    }
  }
  // 5 rounds of the clock a second, 350 connects a second (row 26 of the
  // front door's table), over 20 s.
  const int seconds = unread ? 2 : 20;
  const int connects = 350;
  long admitted = 0;
  const Clock::time_point began = Clock::now();
  for (int s = 0; s < seconds; ++s) {
    for (int c = 0; c < connects; ++c) {
      const Clock::time_point now = start + std::chrono::seconds(s) + std::chrono::milliseconds(c * 1000 / connects);
      const size_t at = (static_cast<size_t>(s) * connects + c) * 7919u % open.size();
      // Connects before one ends: every connect finds the cap full.
      ConnectionTable::Moves moves;
      admitted += table.Open(IdOf(next), static_cast<int>(next), addresses[(s * connects + c) * 31 % addresses.size()],
                             now, moves) == ConnectionTable::Admission::Admitted;
      table.HeadStarted(IdOf(next), now);
      table.Close(IdOf(open[at]));
      open[at] = next++;
      if (c % (connects / 5) == 0) table.Tick(now);
    }
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count() / (seconds * connects);
  std::printf("| front door's table: a connect at the total cap beside %zu %s heads of %zu addresses, "
              "with the clock's rounds | %.1f us per connect | %.2f sockets looked at per connect, %.0f %% let in |\n",
              open.size(), unread ? "unread" : "stalled", addresses.size(), us,
              static_cast<double>(looks) / (seconds * connects), 100.0 * admitted / (seconds * connects));
}

}  // namespace

int main() {
  Run(false);
  Run(true);
  return 0;
}
