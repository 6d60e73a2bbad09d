#pragma once
// Runs outside programs (systemctl, useradd, the service itself) with a
// fixed argument vector and no shell. An interface so tests can stand in
// for the real system.
#include <string>
#include <vector>

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv (argv[0] a path, or a name looked up on PATH) and waits for it;
  // returns its exit code, or -1 when it could not be run or was killed.
  virtual int Run(const std::vector<std::string>& argv) = 0;
  // Starts argv detached (own session, not our child); false when it could
  // not be started. startedPid, when given, receives the process id of the
  // program (0 when unknown).
  virtual bool Spawn(const std::vector<std::string>& argv, int* startedPid = nullptr) = 0;
};

class PosixCommandRunner : public CommandRunner {
 public:
  int Run(const std::vector<std::string>& argv) override;
  bool Spawn(const std::vector<std::string>& argv, int* startedPid = nullptr) override;
};
