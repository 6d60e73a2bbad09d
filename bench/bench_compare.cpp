/*
 * Runs two builds of the service beside each other, each on its own copy of one database, and
 * loads them in turn to compare throughput and CPU time. CompareBuilds copies the database, starts
 * the service and logs the users in, for the base first and then for this build, and gives up at
 * the first failure. For each page and load the runs feed one Best per build, and Verdict turns
 * the pair into the last table cell. Index 0 is the base in both arrays, index 1 this build.
 */
#include "bench_compare.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench_service.h"

namespace fs = std::filesystem;

namespace {

// Two runs of one build differ by a few percent on a quiet machine.
constexpr double kNoise = 0.05;

struct Running {
  std::unique_ptr<BenchService> service;
  std::vector<std::string> cookies;  // per user
};

// A copy of the database of its own (with its log: no writer is active), so
// that neither build reads what the other booked.
std::string CopyDatabase(const std::string& database, const std::string& folder) {
  fs::create_directories(folder);
  const std::string copy = folder + "/bench.db";
  // copy_file throws if its target exists, and an old log must not lie beside a new database.
  // Removing a missing file is no error, so the first run passes too. The -shm file is not copied
  // because SQLite rebuilds it from the log.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy + suffix);
  fs::copy_file(database, copy);
  if (fs::exists(database + "-wal")) fs::copy_file(database + "-wal", copy + "-wal");
  return copy;
}

// The best of a build's runs: the most requests a second, the least CPU.
struct Best {
  double perSecond = 0;
  double cpuMs = 0;
  // Summed over all runs, so one failed request in one round is enough to miss the goal.
  std::int64_t errors = 0;
  void Add(const BenchResult& r) {
    perSecond = std::max(perSecond, r.PerSecond());
    // 0 stands for no figure: runs of 0, 1.2 and 1.1 ms leave 1.1. The least CPU may come from
    // another run than the best rate.
    if (r.cpuMsPerCall > 0) cpuMs = cpuMs == 0 ? r.cpuMsPerCall : std::min(cpuMs, r.cpuMsPerCall);
    errors += r.errors;
  }
};

std::string Verdict(const Best& mine, const Best& base) {
  if (mine.perSecond == 0 || base.perSecond == 0) return "not measured";
  const double speed = mine.perSecond / base.perSecond;
  // Without a CPU figure for the base the ratio is 1, and the rate and errors decide alone.
  const double cpu = base.cpuMs > 0 ? mine.cpuMs / base.cpuMs : 1;
  // 960 against 1,000 requests/s gives 0.96 and passes; 900 gives 0.90 and misses. The base's
  // errors do not count.
  if (speed >= 1 - kNoise && cpu <= 1 + kNoise && mine.errors == 0) return "met";
  char text[96];
  std::snprintf(text, sizeof text, "missed: x%.2f requests/s, x%.2f CPU per request%s", speed, cpu,
                mine.errors > 0 ? ", errors" : "");
  return text;
}

}  // namespace

void CompareBuilds(const ComparedBuild& build, const ComparedBuild& base, const std::string& work,
                   const std::string& database, const std::vector<std::string>& users,
                   const std::vector<ComparedPage>& pages, int seconds, int rounds) {
  std::printf("\nside by side with %s: one machine, a copy of the database each, %d s a run, the best of %d runs "
              "by turns; goal: at least the requests a second and no more CPU per request (%.0f %% noise)\n",
              base.name.c_str(), seconds, rounds, kNoise * 100);
  // The service takes its worker count from the cores (four each, at least
  // 16) and lets no setting change it.
  std::printf("bench: one worker count only: the service's is not configurable\n");
  std::vector<Running> builds;
  for (const ComparedBuild* b : {&base, &build}) {
    const std::string folder = work + "/compare/" + (b == &base ? "base" : "this");
    Running running{std::make_unique<BenchService>(b->stage, folder, CopyDatabase(database, folder)), {}};
    if (!running.service->Start()) {
      std::printf("bench: the comparison is skipped: %s did not start\n", b->name.c_str());
      return;
    }
    for (const std::string& user : users) running.cookies.push_back(running.service->Login(user, "bench"));
    if (std::count(running.cookies.begin(), running.cookies.end(), "") > 0) {
      std::printf("bench: the comparison is skipped: a login on %s failed\n", b->name.c_str());
      return;
    }
    builds.push_back(std::move(running));
  }

  std::printf("| page | load | %s req/s | %s req/s | %s CPU ms/req | %s CPU ms/req | verdict |\n", base.name.c_str(),
              build.name.c_str(), base.name.c_str(), build.name.c_str());
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  for (const ComparedPage& page : pages) {
    for (const bool oneUser : {true, false}) {
      Best best[2];
      // The builds alternate within each round, so a slow spell of the machine does not fall on
      // one build alone.
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t b = 0; b < builds.size(); ++b) {
          std::vector<WrkLoad> loads;
          // Eight users make one load of 8 connections or eight loads of 1, the same total.
          // Bodies, if a page has them, need an entry for each user loaded.
          for (std::size_t u = 0; u < (oneUser ? 1 : users.size()); ++u) {
            loads.push_back({.cookie = builds[b].cookies[u],
                             .path = page.path,
                             .clients = oneUser ? static_cast<int>(users.size()) : 1,
                             .body = page.bodies.empty() ? std::string() : page.bodies[u]});
          }
          WaitUntilIdle(builds[b].service->Pid(), 30);
          best[b].Add(RunWrkTogether(*builds[b].service, loads, seconds));
        }
      }
      const std::string load = oneUser ? "1 user x " + std::to_string(users.size()) + " connections"
                                       : std::to_string(users.size()) + " users x 1 connection";
      std::printf("| %s | %s | %.0f | %.0f | %.3f | %.3f | %s |\n", page.name.c_str(), load.c_str(),
                  best[0].perSecond, best[1].perSecond, best[0].cpuMs, best[1].cpuMs, Verdict(best[1], best[0]).c_str());
      std::fflush(stdout);
    }
  }
  for (Running& running : builds) running.service->Stop();
}
