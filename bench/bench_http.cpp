// The HTTP scenarios: pages of the running service, loaded with wrk. A page
// joins the benchmark with one row here.
#include "bench_scenarios.h"

namespace {

// Sets a floor for the rate and a ceiling for the slowest percent, so PerSecondP99(3000, 10) asks
// for 3,000 requests a second and a p99 of 10 ms. The other limits keep BenchGoal's defaults, as
// in the helpers below.
BenchGoal PerSecondP99(double perSecond, double p99Ms) {
  BenchGoal goal;
  goal.minPerSecond = perSecond;
  goal.maxP99Ms = p99Ms;
  return goal;
}

// Limits the median alone, in milliseconds; the rows that use it state their target for a single
// client.
BenchGoal Median(double ms) {
  BenchGoal goal;
  goal.maxMedianMs = ms;
  return goal;
}

BenchGoal P95(double ms) {
  BenchGoal goal;
  goal.maxP95Ms = ms;
  return goal;
}

// Sets a rate with no latency limit, for the booking row.
BenchGoal PerSecond(double perSecond) {
  BenchGoal goal;
  goal.minPerSecond = perSecond;
  return goal;
}

}  // namespace

std::vector<HttpScenario> HttpScenarios() {
  // Starts with & because it follows other parameters in each path. The rows wrap it in
  // std::string, since a literal and a char pointer cannot be joined with +.
  const char* const month = "&range=1&sd={from}&ed={to}";
  // The target is text and the goal holds the numbers, so a changed limit has to be changed in
  // both. Designated initializers must follow the member order of HttpScenario, and a member left
  // out keeps its default: the chart row has a target text but sets no goal. The names in braces
  // are still plain text in the returned rows. The two project x month rows differ in their range,
  // 4 for last year and 2 for all dates; the second leaves clients at its default and sets
  // goalClients to 1.
  return {
      {.name = "a. own time entries of one week, list page",
       .target = ">= 3,000 pages/s at 8 clients, p99 < 10 ms",
       .path = "/?page=time_entry_list&au=0&range=1&sd={week}&ed={to}",
       .login = "u2",
       .goal = PerSecondP99(3000, 10),
       .compared = true},
      {.name = "a'. one user's weekly page",
       .target = ">= 3,000 pages/s at 8 clients, p99 < 10 ms",
       .path = "/?page=spendings_weekly&seldate={to}",
       .login = "u2",
       .goal = PerSecondP99(3000, 10)},
      {.name = "default page (calendar with totals)", .target = "", .path = "/", .login = "u2", .compared = true},
      {.name = "f. book one entry over HTTP (weekly page, in the background)",
       .target = ">= 1,000/s at 8 clients, zero errors, synchronous=FULL",
       .path = "/",
       .login = "u2",
       .body = "act=add_spending&async=1&page=spendings_weekly&seldate={to}&date={far}&amount=0.25&project={book}"
               "&sptype=1&custom{activity}=0",
       .goal = PerSecond(1000),
       .compared = true},
      {.name = "b. all users, a month of a top-level subtree, 50 rows",
       .target = "p95 < 50 ms at 8 clients",
       .path = "/?page=time_entry_list&au=1&prj={top}" + std::string(month) + "&pagesize=50",
       .goal = P95(50)},
      {.name = "b. the same, sorted by date descending",
       .target = "p95 < 50 ms at 8 clients",
       .path = "/?page=time_entry_list&au=1&prj={top}" + std::string(month) + "&pagesize=50&sortkey=date&sortdir=desc",
       .goal = P95(50)},
      {.name = "e. a month of entries as CSV, all users",
       .target = "< 60 ms, memory not growing with the rows",
       .path = "/?page=time_entry_list&au=1" + std::string(month) + "&format=csv",
       .clients = {1},
       .goal = Median(60)},
      // Last year is a whole year of entries; all dates are the five years.
      {.name = "c. statistics, project x month, one year, every project level",
       .target = "< 100 ms",
       .path = "/?page=stats&cf=0&gran=3&range=4&grp=0.-3.&lvl=5&fspl=-1",
       .clients = {1},
       .goal = Median(100),
       .compared = true},
      {.name = "d. statistics, project x month, five years, every project level",
       .target = "< 400 ms alone",
       .path = "/?page=stats&cf=0&gran=3&range=2&grp=0.-3.&lvl=5&fspl=-1",
       .goal = Median(400),
       .goalClients = 1},
      {.name = "statistics chart, a year by month and top-level project",
       .target = "< 0.4 s",
       .path = "/?page=statsimg&gran=3&range=4&grp=-3.&fspl=0",
       .clients = {1}},
  };
}
