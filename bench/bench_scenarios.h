#pragma once
// The scenarios of `make bench`. Each is one entry of a table: the
// in-process ones (bench_inprocess.cpp) call the database functions the
// pages call, on pooled connections from several threads; the HTTP ones
// (bench_http.cpp) name a page of the running service, loaded with wrk.
// A new page adds its row to the HTTP table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_generator.h"
#include "bench_measure.h"
#include "service/db/user.h"

class QuillbookDbConnection;
class QuillbookDbPool;

struct BenchContext {
  QuillbookDbPool* pool = nullptr;
  BenchFacts facts;
  User admin;
  std::vector<User> users;                  // every user but admin, loaded with their groups
  std::vector<std::int64_t> bookOn;         // per user: a project the user books on
  std::vector<std::int64_t> topProjects;    // the projects right below the root
  std::int64_t monthFrom = 0;               // the last whole month before the last booked day
  std::int64_t monthTo = 0;
};

// One call: the rows it produced. A failure throws or returns a negative number.
using BenchCall = std::function<std::int64_t(BenchContext&, QuillbookDbConnection&, int thread, int call)>;

struct InProcessScenario {
  std::string name;
  std::string target;
  int threads = 1;
  int callsPerThread = 1;
  BenchCall call;
  // Runs over and over in a thread of its own while the scenario is timed
  // (the isolation row); none when empty.
  BenchCall background;
  // After the run: a note when something is wrong (totals, errors), else "".
  std::function<std::string(BenchContext&)> check;
};

struct HttpScenario {
  std::string name;
  std::string target;
  std::string path;             // with its query; "{from}"/"{to}"/"{top}" are replaced by the month and a top project, "{week}" by the first day of the month's last week
  std::string login = "admin";  // the account whose session loads the page
  std::vector<int> clients{1, 8};
  // Not empty: every request posts this form body to path (wrk_post.lua),
  // after the replacements of path and "{book}" (a project the account books
  // on), "{activity}" (the list field's id), "{far}" (a day ten years after the
  // last booked day, so the bookings do not grow the week the reply shows).
  std::string body;
  // The goal of the row with goalClients clients (0: the last of clients).
  std::optional<BenchGoal> goal;
  int goalClients = 0;
  // Also compared side by side with an earlier build (plandoru_bench --base).
  bool compared = false;
};

// small: a handful of calls per scenario (the smoke test).
std::vector<InProcessScenario> InProcessScenarios(bool small);
std::vector<HttpScenario> HttpScenarios();
