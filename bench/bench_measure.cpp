/*
 * Reads a process's memory and CPU time from /proc, turns raw latencies into percentiles, and
 * judges and prints finished results. A runner resets the peak before its timed part, takes the
 * CPU time before and after it, and reads the peak at the end. The result it fills then goes to
 * the two printers, which both take their verdict from the same function. Nothing is kept between
 * calls; pid 0 means this process.
 */
#include "bench_measure.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

// Sorts its own copy, so the caller's order stays. Without latencies the result keeps its zeros.
void SetPercentiles(BenchResult& result, std::vector<double> latenciesMs) {
  if (latenciesMs.empty()) return;
  std::sort(latenciesMs.begin(), latenciesMs.end());
  auto at = [&](double share) {
    // Nearest rank, rounded by the added 0.5: of 100 latencies p95 gives 0.95 * 99 + 0.5 = 94.55,
    // so index 94, the 95th smallest. With few calls p95 and p99 are simply the slowest one.
    const std::size_t index = static_cast<std::size_t>(share * static_cast<double>(latenciesMs.size() - 1) + 0.5);
    return latenciesMs[std::min(index, latenciesMs.size() - 1)];
  };
  result.medianMs = at(0.5);
  result.p95Ms = at(0.95);
  result.p99Ms = at(0.99);
}

namespace {
std::string ProcPath(int pid, const char* name) {
  return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + name;
}

// The field is matched at the start of a line with its colon; the stream skips the blanks before
// the number and leaves the unit unread. A process that has ended, or a missing field, gives 0.
std::int64_t StatusKb(int pid, const std::string& field) {
  std::ifstream status(ProcPath(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      std::istringstream value(line.substr(field.size()));
      std::int64_t kb = 0;
      value >> kb;
      return kb;
    }
  }
  return 0;
}
}  // namespace

std::int64_t PeakResidentKb(int pid) { return StatusKb(pid, "VmHWM:"); }
std::int64_t ResidentKb(int pid) { return StatusKb(pid, "VmRSS:"); }

double CpuSeconds(int pid) {
  std::ifstream stat(ProcPath(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the name in parentheses (which may hold blanks); utime
  // and stime are the 14th and 15th of the line.
  const std::size_t close = text.rfind(')');
  // Skipping the parenthesis and the blank after it puts the stream at field 3, which is why the
  // loop counts from 3.
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  // The kernel counts in clock ticks: 150 user and 50 system ticks at 100 per second are 2 s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string GoalVerdict(const BenchResult& r) {
  if (!r.goal) return "";
  const BenchGoal& g = *r.goal;
  std::string missed;
  auto miss = [&](bool failed, const char* what) {
    if (failed) missed += std::string(missed.empty() ? "" : ", ") + what;
  };
  // A run without calls has latencies of 0, which would pass every upper limit, so it is a miss of
  // its own. A goal on memory alone needs no calls.
  miss(r.calls == 0 && (g.minPerSecond > 0 || g.maxMedianMs > 0 || g.maxP95Ms > 0 || g.maxP99Ms > 0), "no calls");
  miss(r.errors > 0, "errors");
  // A rate equal to its minimum meets the goal, while a latency or peak equal to its maximum
  // misses it.
  miss(g.minPerSecond > 0 && r.PerSecond() < g.minPerSecond, "per s");
  miss(g.maxMedianMs > 0 && r.medianMs >= g.maxMedianMs, "median");
  miss(g.maxP95Ms > 0 && r.p95Ms >= g.maxP95Ms, "p95");
  miss(g.maxP99Ms > 0 && r.p99Ms >= g.maxP99Ms, "p99");
  miss(g.maxPeakMb > 0 && r.peakMb >= g.maxPeakMb, "memory");
  return missed.empty() ? "met" : "MISSED: " + missed;
}

// Where the file can't be written this fails silently, and the peak then still includes what came
// before.
void ResetPeakResident(int pid) {
  std::ofstream clear(ProcPath(pid, "clear_refs"));
  clear << "5";
}

void PrintTable(const std::vector<BenchResult>& results) {
  std::printf("\n| scenario | how | target | goal | per s | median ms | p95 ms | p99 ms | rows | errors | CPU ms/call | peak MB | note |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (const BenchResult& r : results) {
    std::printf("| %s | %s | %s | %s | %.0f | %.2f | %.2f | %.2f | %lld | %lld | %.2f | %.0f | %s |\n", r.scenario.c_str(),
                r.how.c_str(), r.target.c_str(), GoalVerdict(r).c_str(), r.PerSecond(), r.medianMs, r.p95Ms, r.p99Ms,
                static_cast<long long>(r.rows), static_cast<long long>(r.errors), r.cpuMsPerCall, r.peakMb, r.note.c_str());
  }
  // Flushed so that a row printed during a long run shows at once, even through a pipe.
  std::fflush(stdout);
}

void PrintGoals(const std::vector<BenchResult>& results) {
  std::printf("\n| goal row | how | goal | measured | verdict |\n| --- | --- | --- | --- | --- |\n");
  for (const BenchResult& r : results) {
    if (!r.goal) continue;
    const BenchGoal& g = *r.goal;
    std::string measured;
    auto add = [&](bool wanted, const char* format, double value) {
      if (!wanted) return;
      char text[64];
      std::snprintf(text, sizeof text, format, value);
      measured += (measured.empty() ? "" : ", ") + std::string(text);
    };
    add(g.minPerSecond > 0, "%.0f/s", r.PerSecond());
    add(g.maxMedianMs > 0, "median %.1f ms", r.medianMs);
    add(g.maxP95Ms > 0, "p95 %.1f ms", r.p95Ms);
    add(g.maxP99Ms > 0, "p99 %.1f ms", r.p99Ms);
    add(g.maxPeakMb > 0, "%.0f MB", r.peakMb);
    // CPU time is no term of a goal, only extra information, and is left out for goals on memory.
    add(r.cpuMsPerCall > 0 && g.maxPeakMb == 0, "%.2f CPU-ms each", r.cpuMsPerCall);
    add(r.errors > 0, "%.0f errors", static_cast<double>(r.errors));
    std::printf("| %s | %s | %s | %s | %s |\n", r.scenario.c_str(), r.how.c_str(), r.target.c_str(), measured.c_str(),
                GoalVerdict(r).c_str());
  }
  std::fflush(stdout);
}
