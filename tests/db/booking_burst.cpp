// A burst of bookings from eight threads through the pool and the write
// runner, each answered on standard output ("saved <amount>") only after its
// commit. The durability test kills this program in the middle of it.
//   booking_burst <database> <template database>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/db/pool.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: booking_burst <database> <template>\n");
    return 2;
  }
  QuillbookDbPool pool;
  pool.SetPath(argv[1]);
  pool.SetTemplatePath(argv[2]);
  User admin;
  admin.id = 1;
  admin.accessor = 1;
  {
    // Two levels below the root, so every booking moves three totals.
    PooledConnection c(pool);
    c->internal = true;
    const int made = c->RunWrite([&] {
      c->ExecOrThrow("INSERT INTO projects(id,name,super,manager) VALUES(10,'A',1,1),(11,'A1',10,1)");
      return 0;
    });
    if (made != 0) return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  std::mutex outLock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0;; ++i) {
        PooledConnection c(pool);
        c->currentUser = &admin;
        Spending booking;
        booking.user = 2;
        booking.projectId = i % 2 == 0 ? 11 : 10;
        booking.date = 46000 + i % 20;
        booking.spendingtype = 1;
        // Unique per booking, and exact in binary: the test finds each one.
        booking.amount = (t * 1000000 + i) + 0.25;
        booking.customs.resize(c->SelectedLogFields(1).size());
        if (c->InsertSpending(booking) != 0) continue;
        std::lock_guard<std::mutex> guard(outLock);
        std::printf("saved %.2f\n", booking.amount);
        std::fflush(stdout);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}
