#pragma once
// The staged service run on the benchmark database, and wrk against it.
#include <functional>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "bench_scenarios.h"

class BenchService {
 public:
  // A private installation tree in work/ (a copy of the stage's programs,
  // templates and files) whose data/quillbook.db is the database.
  BenchService(const std::string& stage, const std::string& work, const std::string& database);
  ~BenchService();
  bool Start();  // false (and a line on stderr) when the service did not come up
  void Stop();
  // A session of the account ("a=1; session=..."), "" when the login failed.
  std::string Login(const std::string& user, const std::string& password);
  int Port() const { return port_; }
  int Pid() const { return pid_; }

 private:
  bool Launch();  // false when the service ended during its start or never came up

  std::string root_;
  int port_ = 0;
  int pid_ = -1;
};

// One wrk run: clients connections for seconds, on path with the cookie.
// With a body, every request posts it with the script (wrk_post.lua counts a
// refused booking as an error; wrk_form.lua only posts).
BenchResult RunWrk(const BenchService& service, const std::string& cookie, const std::string& path, int clients,
                   int seconds, const std::string& body = "", const std::string& script = "wrk_post.lua");
// One wrk of several run side by side (one per user, each with its own
// session and body), as RunWrk runs it.
struct WrkLoad {
  std::string cookie;
  std::string path;
  int clients = 1;
  std::string body;
};
// Every load at once for seconds: their requests added up, the slowest
// load's percentiles, the service's CPU time per request of them all.
BenchResult RunWrkTogether(const BenchService& service, const std::vector<WrkLoad>& loads, int seconds,
                           const std::string& script = "wrk_post.lua");

// Every request at once, each on its own connection (ownAddresses: each
// from its own loopback address; a session holds only on the address it
// logged in from); returns when all are answered, with the service's peak
// resident size meanwhile. An answer that answered() refuses counts as an error.
BenchResult RunBurst(const BenchService& service, const std::vector<std::string>& requests,
                     const std::function<bool(const std::string&)>& answered, bool ownAddresses);
// The raw requests of a burst: a page with a session cookie, a login form.
std::string GetRequest(const std::string& path, const std::string& cookie);
std::string LoginRequest(const std::string& user, const std::string& password);

// Waits until the service has used (almost) no CPU for two whole seconds:
// every request it was given is finished. False after limitSeconds.
bool WaitUntilIdle(int pid, double limitSeconds);
