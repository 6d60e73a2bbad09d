// PlandoruService: runs in the foreground until SIGTERM or SIGINT; "/install"
// and "/uninstall" register it as a service of the system.
#include <curl/curl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "common/program_dir.h"
#include "platform/service/service_control.h"
#include "platform/service/service_switches.h"
#include "platform/service/stop_signal.h"
#include "service/runtime/quillbook_dm.h"

namespace {

int Register(const ServiceSwitches& switches) {
  auto control = MakeServiceControl(ServiceSetupForThisProgram(DefaultDataDir()),
                                    std::make_shared<PosixCommandRunner>());
  const ServiceResult result =
      switches.command == ServiceCommand::Install ? control->Install() : control->Uninstall();
  if (!switches.silent || !result.ok) std::fprintf(result.ok ? stdout : stderr, "%s\n", result.message.c_str());
  return result.ok ? 0 : 1;
}

// A stop that cut off requests still running leaves them the module and all
// it holds: nothing is freed. The process ends here, with status 0 as after
// every stop, once its pid file is gone and its output written.
[[noreturn]] void EndKeepingEverything(std::unique_ptr<TQuillbookDM> module) {
  module->pidFile.reset();
  static_cast<void>(module.release());
  std::fflush(nullptr);
  std::_Exit(0);
}

// The connections the front door may hold (its total cap and the places
// outside it, thousands of sockets) and the database's files must fit in
// the open-file limit, whose soft value is often 1,024: the server lowers
// its caps to what the limit holds.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The start, with a watch for the stop meanwhile: a stop that comes while
// the start waits (for another program's lock on the database, say) ends
// the start at once instead of after its waits and a moment of serving.
struct StartUnderStop {
  StartUnderStop(TQuillbookDM& module, StopSignalWaiter& stopSignal) {
    std::atomic<bool> ended{false};
    std::thread watch([&] {
      // Each turn ends within its timeout: the loop ends soon after the start.
      while (!ended.load()) {
        if (stopSignal.WaitFor(std::chrono::milliseconds(50))) {
          stopTaken = true;
          module.StopTheStart();
          return;
        }
      }
    });
    started = module.Start();
    ended = true;
    watch.join();
  }
  bool started = false;
  // The stop came during the start: there is none to wait for.
  bool stopTaken = false;
};

int Run() {
  RaiseOpenFileLimit();
  // Blocked before any thread exists, so a stop request that arrives while
  // the service is still starting waits for us instead of being lost.
  StopSignalWaiter stopSignal;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    auto module = std::make_unique<TQuillbookDM>();
    module->web = MakeWebBranches(module->frontDoor);
    const ServiceSetup setup = ServiceSetupForThisProgram(DefaultDataDir());
    if (!SystemdRuns(setup)) module->pidFileFolder = setup.data_dir;
    const StartUnderStop start(*module, stopSignal);
    if (!start.started) {
      // Written to startlog.txt and the error log where the data folder
      // allows it; said here in any case. A failed start never looks like a
      // running service; one that a stop ended ends as a stop does.
      const bool stopped = module->StartStopped();
      std::fprintf(stderr, stopped ? "PlandoruService: %s\n" : "PlandoruService: the start failed: %s\n",
                   module->startError.c_str());
      module.reset();
      curl_global_cleanup();
      return stopped ? 0 : 1;
    }
    if (!start.stopTaken) stopSignal.Wait();
    // The orderly stop: server, worker, pool, log files.
    if (!module->DataModuleDestroy()) EndKeepingEverything(std::move(module));
    module.reset();
  }
  curl_global_cleanup();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Peers that close their connection early must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // A large page (a statistics table of megabytes) gets its own mapping,
  // given back the moment it is freed. glibc would otherwise raise this bound
  // after the first such free and keep every later one in its heaps.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Fixing that bound also fixes the heap top kept for the next request at
  // glibc's small default; keep what its own rule would keep at this bound,
  // so pages of a few hundred kilobytes do not give back and fault in their
  // memory on every request.
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
  try {
    const ServiceSwitches switches = ParseServiceSwitches(argc, argv);
    if (switches.command != ServiceCommand::Run) return Register(switches);
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "PlandoruService: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "PlandoruService: unexpected error\n");
  }
  return 1;
}
