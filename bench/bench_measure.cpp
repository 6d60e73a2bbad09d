#include "bench_measure.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

void SetPercentiles(BenchResult& result, std::vector<double> latenciesMs) {
  if (latenciesMs.empty()) return;
  std::sort(latenciesMs.begin(), latenciesMs.end());
  auto at = [&](double share) {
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
}  // namespace

std::int64_t PeakResidentKb(int pid) {
  std::ifstream status(ProcPath(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream value(line.substr(6));
      std::int64_t kb = 0;
      value >> kb;
      return kb;
    }
  }
  return 0;
}

void ResetPeakResident(int pid) {
  std::ofstream clear(ProcPath(pid, "clear_refs"));
  clear << "5";
}

void PrintTable(const std::vector<BenchResult>& results) {
  std::printf("\n| scenario | how | target | per s | median ms | p95 ms | p99 ms | rows | errors | peak MB | note |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (const BenchResult& r : results) {
    std::printf("| %s | %s | %s | %.0f | %.2f | %.2f | %.2f | %lld | %lld | %.0f | %s |\n", r.scenario.c_str(),
                r.how.c_str(), r.target.c_str(), r.PerSecond(), r.medianMs, r.p95Ms, r.p99Ms,
                static_cast<long long>(r.rows), static_cast<long long>(r.errors), r.peakMb, r.note.c_str());
  }
  std::fflush(stdout);
}
