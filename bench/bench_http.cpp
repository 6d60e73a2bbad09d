// The HTTP scenarios: pages of the running service, loaded with wrk. A page
// joins the benchmark with one row here.
#include "bench_scenarios.h"

std::vector<HttpScenario> HttpScenarios() {
  return {
      {"a. one user's week, entry list", ">= 2,000 pages/s at 8 clients, p99 < 10 ms",
       "/?page=spendings_weekly&seldate={to}", "u2", {1, 8}, ""},
      {"default page (calendar with totals)", "", "/", "u2", {1, 8}, ""},
      {"f. book one entry over HTTP (weekly page, in the background)", ">= 1,000/s at 8 clients, zero errors", "/", "u2",
       {1, 8},
       "act=add_spending&async=1&page=spendings_weekly&seldate={to}&date={far}&amount=0.25&project={book}&sptype=1"
       "&custom{activity}=0"},
      {"b. all users, a month of a top-level subtree, 50 rows", "p95 < 50 ms at 8 clients",
       "/?page=time_entry_list&au=1&prj={top}&range=1&sd={from}&ed={to}&pagesize=50", "admin", {1, 8}, ""},
      {"e. a month of entries as CSV", "< 0.3 s, memory not growing with the rows",
       "/?page=time_entry_list&au=1&range=1&sd={from}&ed={to}&format=csv", "admin", {1}, ""},
      // Last year is a whole year of entries; all dates are the five years.
      {"c. statistics, project x month, one year, every project level", "< 0.4 s",
       "/?page=stats&cf=0&gran=3&range=4&grp=0.-3.&lvl=5&fspl=-1", "admin", {1}, ""},
      {"d. statistics, project x month, five years, every project level", "< 1.5 s",
       "/?page=stats&cf=0&gran=3&range=2&grp=0.-3.&lvl=5&fspl=-1", "admin", {1}, ""},
      {"statistics chart, a year by month and top-level project", "< 0.4 s",
       "/?page=statsimg&gran=3&range=4&grp=-3.&fspl=0", "admin", {1}, ""},
  };
}
