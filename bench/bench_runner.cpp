// The in-process runner of the benchmark.
#include "bench_runner.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/dates.h"
#include "service/db/connection.h"
#include "service/db/pool.h"

// Reads everything on one pooled connection, which goes back to the pool on return.
BenchContext LoadContext(QuillbookDbPool& pool, const BenchFacts& facts) {
  BenchContext c;
  c.pool = &pool;
  c.facts = facts;
  PooledConnection db(pool);
  db->internal = true;
  c.admin.id = 1;
  db->LoadUser(c.admin);
  std::vector<std::int64_t> ids;
  {
    Statement users(*db, "SELECT id FROM users WHERE id>2 ORDER BY id");
    while (users.Step()) ids.push_back(users.ColumnInt64(0));
  }
  {
    Statement top(*db, "SELECT id FROM projects WHERE super=1 ORDER BY id");
    while (top.Step()) c.topProjects.push_back(top.ColumnInt64(0));
  }
  Statement bookOn(*db, "SELECT project FROM spendings WHERE user=? ORDER BY id DESC LIMIT 1");
  // A user without any spending is skipped before either list grows, so users and bookOn keep the
  // same length and index i means the same user in both.
  for (std::int64_t id : ids) {
    User user;
    user.id = id;
    db->LoadUser(user);
    // The one prepared statement serves every user, so it is reset before the next id is bound.
    bookOn.Reset();
    bookOn.BindInt64(1, id);
    if (!bookOn.Step()) continue;
    c.users.push_back(user);
    c.bookOn.push_back(bookOn.ColumnInt64(0));
  }
  // The last whole month before the last booked day.
  int year, month, day;
  DecodeDate(static_cast<double>(facts.lastDay), year, month, day);
  // A last day of 15 March gives 1 to the end of February; one in January gives December of the
  // year before. Even a last day that ends its month counts that month as unfinished.
  if (--month == 0) {
    month = 12;
    --year;
  }
  c.monthFrom = static_cast<std::int64_t>(EncodeDate(year, month, 1));
  c.monthTo = static_cast<std::int64_t>(EncodeDate(year, month, DaysInMonth(year, month)));
  return c;
}

// Starts the background load if there is one, times the calls on the scenario's threads, and joins
// them all before the figures are put together.
BenchResult RunInProcess(BenchContext& c, const InProcessScenario& s) {
  BenchResult result;
  result.scenario = s.name;
  result.target = s.target;
  result.how = "in-process, " + std::to_string(s.threads) + (s.threads == 1 ? " thread" : " threads");
  // Each thread writes only its own slot, and the outer vectors never grow during the run, so no
  // lock is needed.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(s.threads));
  std::vector<std::int64_t> errors(static_cast<std::size_t>(s.threads), 0);
  std::atomic<std::int64_t> rows{0};
  std::atomic<bool> running{true};
  std::thread background;
  if (s.background) {
    background = std::thread([&] {
      for (int i = 0; running; ++i) {
        PooledConnection db(*c.pool);
        s.background(c, *db, 99, i);
      }
    });
    // The long query is under way before the timing starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ResetPeakResident();
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < s.threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < s.callsPerThread; ++i) {
        // Taken before the clock starts: a wait for a free connection counts in the throughput but
        // not in the latency.
        PooledConnection db(*c.pool);
        const auto begin = std::chrono::steady_clock::now();
        std::int64_t got = -1;
        try {
          got = s.call(c, *db, t, i);
        } catch (const std::exception&) {
          got = -1;
        }
        const auto end = std::chrono::steady_clock::now();
        // Failed calls are timed too, and so count in the calls and the percentiles.
        latencies[t].push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        if (got < 0) {
          ++errors[t];
        } else {
          // Whichever thread stores last decides the rows shown.
          rows = got;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpuSeconds = CpuSeconds() - cpuBefore;
  // Cleared only after wall and CPU time are taken, so the background call still to finish adds to
  // neither.
  running = false;
  if (background.joinable()) background.join();
  std::vector<double> all;
  for (std::size_t t = 0; t < latencies.size(); ++t) {
    all.insert(all.end(), latencies[t].begin(), latencies[t].end());
    result.errors += errors[t];
  }
  result.calls = static_cast<std::int64_t>(all.size());
  // The CPU time is the whole process's, so with a background load it would not be the calls' own.
  // Otherwise 2 s over 400 calls are 5 ms each.
  if (result.calls > 0 && !s.background) result.cpuMsPerCall = cpuSeconds * 1000 / static_cast<double>(result.calls);
  result.rows = rows;
  SetPercentiles(result, all);
  result.peakMb = static_cast<double>(PeakResidentKb()) / 1024;
  // Runs after every thread has ended, so it sees the final state and its own work is in no
  // figure.
  if (s.check) result.note = s.check(c);
  return result;
}

