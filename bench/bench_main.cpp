// make bench: generates the benchmark database (or takes BENCH_DB), times
// every scenario in-process and over HTTP, and prints the table, then every
// goal with its measured figure and verdict.
//   plandoru_bench [--smoke] [--stage <staged tree>] [--work <folder>] [--only <text>]
//                  [--base <staged tree> --base-name <name>]
//     --stage   the staged installation whose service the HTTP rows load
//               (without it only the in-process rows run)
//     --base    an earlier build's staged installation: the rows marked
//               compared run side by side on both ("side by side" for --only)
//     --work    where the database and the service's tree go
//     --only    only the scenarios whose name holds the text (may be given
//               more than once: those that hold any of them), e.g.
//               --only "a. " --only "a'." or --only "resident size"
//     --smoke   a small database and short runs (the smoke test)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "bench_measure.h"
#include "bench_scenarios.h"
#include "bench_runner.h"
#include "bench_service.h"
#include "common/clock.h"
#include "common/dates.h"
#include "service/db/connection.h"
#include "service/db/pool.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  bool smoke = false;
  std::string stage;
  std::string work = "bench-work";
  std::string base;
  std::string baseName = "the earlier build";
  std::vector<std::string> only;  // empty: every scenario
  bool Wanted(const std::string& name) const {
    if (only.empty()) return true;
    for (const std::string& text : only)
      if (name.find(text) != std::string::npos) return true;
    return false;
  }
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") options.smoke = true;
    if (arg == "--stage" && i + 1 < argc) options.stage = argv[++i];
    if (arg == "--work" && i + 1 < argc) options.work = argv[++i];
    if (arg == "--only" && i + 1 < argc) options.only.push_back(argv[++i]);
    if (arg == "--base" && i + 1 < argc) options.base = argv[++i];
    if (arg == "--base-name" && i + 1 < argc) options.baseName = argv[++i];
  }
  return options;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The month's bounds, its last week and a top-level project in a scenario's path.
std::string Expand(const std::string& path, const BenchContext& context) {
  const std::string to = DateToYmd(static_cast<double>(context.monthTo));
  const std::string week = DateToYmd(static_cast<double>(context.monthTo - 6));
  const std::string from = DateToYmd(static_cast<double>(context.monthFrom));
  return Replace(Replace(Replace(Replace(path, "{to}", to), "{from}", from), "{week}", week), "{top}",
                 std::to_string(context.topProjects.front()));
}

// A scenario's form body as the user posts it who books on the project book.
std::string ExpandBody(const std::string& body, const BenchContext& context, std::int64_t book) {
  return Replace(Replace(Replace(Replace(body, "{to}", DateToYmd(static_cast<double>(context.monthTo))), "{book}",
                                 std::to_string(book)),
                         "{activity}", std::to_string(context.facts.activityField)),
                 "{far}", DateToYmd(static_cast<double>(context.facts.lastDay + 3650)));
}

// The compared scenarios, for the first eight users: one of them alone on
// eight connections, and all eight on one each.
void CompareWithBase(const Options& options, const BenchContext& context) {
  std::vector<std::string> users;
  std::vector<ComparedPage> pages;
  const std::size_t count = std::min<std::size_t>(8, context.users.size());
  for (std::size_t i = 0; i < count; ++i) users.push_back(context.users[i].usr);
  for (const HttpScenario& s : HttpScenarios()) {
    if (!s.compared) continue;
    ComparedPage page{.name = s.name, .path = Expand(s.path, context), .bodies = {}};
    for (std::size_t i = 0; i < count && !s.body.empty(); ++i)
      page.bodies.push_back(ExpandBody(s.body, context, context.bookOn[i]));
    pages.push_back(page);
  }
  CompareBuilds({"this build", options.stage}, {options.baseName, options.base}, options.work, context.facts.path,
                users, pages, options.smoke ? 1 : 5, options.smoke ? 1 : 2);
}

// The page itself, not the login form of a session that did not hold.
bool IsPage(const std::string& answer) {
  return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find("name=\"passwrd\"") == std::string::npos;
}

// The service's resident size: its peak while eight five-year statistics
// run at once, what it keeps ten seconds after the last of them has ended,
// and its peak while 32 and 200 users log in at once.
void MeasureResidentSize(BenchService& service, const BenchContext& context, const Options& options,
                         std::vector<BenchResult>& results) {
  auto row = [&](BenchResult r, const std::string& name, const std::string& how, const std::string& target,
                 double maxMb) {
    r.scenario = name;
    r.how = how;
    r.target = target;
    r.goal = BenchGoal{};
    r.goal->maxPeakMb = maxMb;
    results.push_back(r);
    PrintTable({r});
  };
  const bool smoke = options.smoke;
  const std::string statsName = "resident size, 8 five-year statistics at once";
  const std::string idleName = "resident size after 10 s idle";
  if (options.Wanted(statsName) || options.Wanted(idleName)) {
    const std::string cookie = service.Login("admin", "qurbexo");
    const std::string stats = Expand("/?page=stats&cf=0&gran=3&range=2&grp=0.-3.&lvl=5&fspl=-1", context);
    WaitUntilIdle(service.Pid(), 60);
    const BenchResult peak = RunBurst(service, std::vector<std::string>(8, GetRequest(stats, cookie)), IsPage, false);
    row(peak, statsName, "HTTP, 8 at once", "< 200 MB at peak", 200);

    // Every statistics has been answered; the idle time starts when the
    // service has also finished what it does after a reply.
    BenchResult idle;
    if (!WaitUntilIdle(service.Pid(), 300)) idle.note = "the service never became idle";
    const int seconds = smoke ? 1 : 10;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    idle.peakMb = static_cast<double>(ResidentKb(service.Pid())) / 1024;
    idle.calls = 1;
    if (idle.note.empty()) idle.note = "resident now, not the peak";
    row(idle, idleName, std::to_string(seconds) + " s after the last request", "< 100 MB after 10 s idle", 100);
  }

  std::vector<std::string> users;
  for (const User& user : context.users) users.push_back(user.usr);
  for (int count : {32, 200}) {
    const std::string name = "resident size, " + std::to_string(count) + " logins at once";
    if (!options.Wanted(name) || users.empty()) continue;
    WaitUntilIdle(service.Pid(), 60);
    std::vector<std::string> logins;
    for (int i = 0; i < (smoke ? std::min(count, 8) : count); ++i)
      logins.push_back(LoginRequest(users[static_cast<std::size_t>(i) % users.size()], "bench"));
    const BenchResult burst = RunBurst(service, logins, [](const std::string& answer) {
      return answer.find("Set-Cookie: session=") != std::string::npos;
    }, true);
    row(burst, name, "HTTP, " + std::to_string(logins.size()) + " at once", "< 150 MB at peak", 150);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  fs::create_directories(options.work);
  const char* given = std::getenv("BENCH_DB");
  BenchFacts facts;
  try {
    if (given != nullptr && *given != '\0' && !options.smoke) {
      std::printf("bench: the existing database %s\n", given);
      facts = ReadBenchFacts(given, PLANDORU_REF_DB);
    } else {
      const std::string path = options.work + "/bench.db";
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
      const BenchShape shape = options.smoke ? BenchShape::Small() : BenchShape();
      const auto start = std::chrono::steady_clock::now();
      facts = GenerateBenchDatabase(path, PLANDORU_REF_DB, shape, static_cast<std::int64_t>(AppNow()) - 1);
      std::printf("bench: generated %s in %.1f s\n", path.c_str(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
  std::printf("bench: %lld time entries, %lld expenses, %lld users, %lld projects\n",
              static_cast<long long>(facts.timeEntries), static_cast<long long>(facts.costEntries),
              static_cast<long long>(facts.users), static_cast<long long>(facts.projects));
  std::fflush(stdout);

  std::vector<BenchResult> results;
  {
    QuillbookDbPool pool;
    pool.SetPath(facts.path);
    pool.SetTemplatePath(PLANDORU_REF_DB);
    BenchContext context = LoadContext(pool, facts);
    auto wanted = [&options](const std::string& name) { return options.Wanted(name); };
    for (const InProcessScenario& s : InProcessScenarios(options.smoke)) {
      if (!wanted(s.name)) continue;
      results.push_back(RunInProcess(context, s));
      PrintTable({results.back()});
    }
    if (!options.stage.empty() && std::getenv("BENCH_NO_HTTP") == nullptr) {
      BenchService service(options.stage, options.work, facts.path);
      if (service.Start()) {
        for (const HttpScenario& s : HttpScenarios()) {
          if (!wanted(s.name)) continue;
          const std::string cookie = service.Login(s.login, s.login == "admin" ? "qurbexo" : "bench");
          const std::string path = Expand(s.path, context);
          std::string body = s.body;
          if (!body.empty()) {
            std::int64_t book = 0;
            for (std::size_t i = 0; i < context.users.size(); ++i)
              if (context.users[i].usr == s.login) book = context.bookOn[i];
            body = ExpandBody(body, context, book);
          }
          for (int clients : s.clients) {
            BenchResult r =
                cookie.empty() ? BenchResult{} : RunWrk(service, cookie, path, clients, options.smoke ? 1 : 5, body);
            if (cookie.empty()) r.note = "login failed";
            r.scenario = s.name;
            r.target = s.target;
            r.how = "HTTP, " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
            if (clients == (s.goalClients != 0 ? s.goalClients : s.clients.back())) r.goal = s.goal;
            results.push_back(r);
            PrintTable({r});
          }
        }
        MeasureResidentSize(service, context, options, results);
        service.Stop();
      }
      if (!options.base.empty() && wanted("side by side")) CompareWithBase(options, context);
    }
  }
  std::printf("\nbench: %lld time entries, %lld expenses; peak memory is this process's (in-process) or the "
              "service's (HTTP)\n",
              static_cast<long long>(facts.timeEntries), static_cast<long long>(facts.costEntries));
  PrintTable(results);
  PrintGoals(results);
  return 0;
}
