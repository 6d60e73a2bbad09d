#pragma once
// Runs a program without a shell and collects what it writes, within a time
// limit (a hanging tool must not freeze the control panel).
#include <chrono>
#include <string>
#include <vector>

struct CapturedRun {
  int exitCode = -1;  // -1: not run, killed, or over time
  bool timedOut = false;
  std::string output;  // standard output and standard error together
};

CapturedRun RunAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
