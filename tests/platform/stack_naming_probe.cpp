// Names the call stack of a throw on many threads at once, as the first
// namings of a fresh process, and reports what that added to its resident
// size: the stacktrace test runs it with one thread and with many.
//   stack_naming_probe <threads>
// prints "<kB added> <stacks that named the thrower with its file and line>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/stacktrace/stacktrace.h"

__attribute__((noinline)) void StackNamingProbeThrow() { throw std::runtime_error("probe"); }

namespace {

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Makes the stack pages the naming will use resident before the first
// measure, so only what the naming keeps is counted.
__attribute__((noinline)) void TouchStack() {
  volatile char area[256 * 1024];
  std::memset(const_cast<char*>(area), 1, sizeof area);
}

bool NamesThrowerWithItsLine(const std::vector<std::string>& lines) {
  return !lines.empty() && lines[0].find("StackNamingProbeThrow()") != std::string::npos &&
         lines[0].find("stack_naming_probe.cpp:") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc == 2 ? std::atoi(argv[1]) : 0;
  if (threads < 1) {
    std::fprintf(stderr, "usage: stack_naming_probe <threads>\n");
    return 2;
  }
  std::latch ready(threads);
  std::latch go(1);
  std::vector<char> named(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      TouchStack();
      ready.count_down();
      go.wait();
      try {
        StackNamingProbeThrow();
      } catch (const std::exception&) {
      }
      named[t] = NamesThrowerWithItsLine(LastExceptionCallStack());
    });
  }
  ready.wait();
  const long before = ResidentKb();
  go.count_down();
  for (std::thread& worker : workers) worker.join();
  int correct = 0;
  for (char ok : named) correct += ok;
  std::printf("%ld %d\n", ResidentKb() - before, correct);
  return 0;
}
