#pragma once
// Timing and memory of one benchmark scenario: latencies of every call, the
// rows of the last call, throughput and the process's peak memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A goal of one row: every limit that is set (not zero) must hold.
struct BenchGoal {
  double minPerSecond = 0;
  double maxMedianMs = 0;
  double maxP95Ms = 0;
  double maxP99Ms = 0;
  double maxPeakMb = 0;
};

struct BenchResult {
  std::string scenario;
  std::string target;
  std::string how;  // "in-process, 8 threads", "HTTP, 1 client"...
  std::int64_t calls = 0;
  std::int64_t errors = 0;
  double seconds = 0;  // wall time of the whole run
  double medianMs = 0;
  double p95Ms = 0;
  double p99Ms = 0;
  std::int64_t rows = 0;
  double cpuMsPerCall = 0;  // the service's CPU time per call (HTTP): load on the machine hardly changes it
  double peakMb = 0;  // resident peak during the run (this process, or the service)
  std::string note;   // what the figures leave unsaid (a check that failed, ...)
  std::optional<BenchGoal> goal;  // the row's goal, if it has one
  double PerSecond() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

// Median, p95 and p99 of the latencies (milliseconds) into result.
void SetPercentiles(BenchResult& result, std::vector<double> latenciesMs);

// Peak resident memory of a process (kB, VmHWM), and its reset where the
// kernel allows it (/proc/<pid>/clear_refs, value 5).
std::int64_t PeakResidentKb(int pid = 0);
void ResetPeakResident(int pid = 0);
// CPU time a process has used so far (user and system, seconds).
double CpuSeconds(int pid = 0);
// Resident memory now (kB, VmRSS).
std::int64_t ResidentKb(int pid = 0);

// "met", or the limits the result misses; "" without a goal.
std::string GoalVerdict(const BenchResult& result);

// The table, one line per result.
void PrintTable(const std::vector<BenchResult>& results);

// The goals, one line each: the row, its goal, the measured figures of the
// goal's terms and the verdict (rows without a goal are left out).
void PrintGoals(const std::vector<BenchResult>& results);
