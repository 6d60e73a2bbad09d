#pragma once
// The benchmark database: a large installation made up from a seed, written
// straight into a database of our schema with consistent totals.
#include <cstdint>
#include <string>

struct BenchShape {
  std::uint64_t seed = 20261214;
  int groups = 10;
  int usersPerGroup = 20;
  int projects = 2000;       // below the root, in a tree of depth 5
  int years = 5;             // weekdays over this many years, ending yesterday
  double entriesPerDay = 4;  // per user and weekday, on average
  double expenseShare = 0.1; // an expense beside this share of the time entries

  // The small shape of the smoke test.
  static BenchShape Small();
};

struct BenchFacts {
  std::string path;  // the database
  std::int64_t timeEntries = 0;
  std::int64_t costEntries = 0;
  std::int64_t users = 0;
  std::int64_t projects = 0;
  std::int64_t firstDay = 0;  // day numbers of the first and last booked day
  std::int64_t lastDay = 0;
  std::int64_t activityField = 0;  // the list field's id
};

// Creates the database at path (it must not exist) from the template.
// Users log in as "u<n>" (n from 1) with the password "bench"; "admin"
// keeps the template's password.
BenchFacts GenerateBenchDatabase(const std::string& path, const std::string& templatePath, const BenchShape& shape,
                                 std::int64_t yesterday);

// The facts of an existing database (BENCH_DB).
BenchFacts ReadBenchFacts(const std::string& path, const std::string& templatePath);

// A deterministic generator (splitmix64): the same seed gives the same
// database on every machine.
class BenchRandom {
 public:
  explicit BenchRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_;
};
