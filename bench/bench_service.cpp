#include "bench_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include "common/ini_file.h"
#include "tests/common/claimed_port.h"

namespace fs = std::filesystem;

namespace {

// The whole answer of one request on a fresh connection ("" when none),
// sent from the loopback address from (0: the usual 127.0.0.1).
std::string Exchange(int port, const std::string& request, std::uint32_t from = 0) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from != 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    ::bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t got; (got = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(s);
  return answer;
}

// config.ini as the control panel writes it: UTF-16LE with a byte-order mark.
void WriteConfig(const std::string& path, int port) {
  const std::string text = "[Main]\r\nWebPort=" + std::to_string(port) + "\r\n";
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
  for (char c : text) out.put(c).put('\0');
}

}  // namespace

BenchService::BenchService(const std::string& stage, const std::string& work, const std::string& database)
    : root_(fs::absolute(work + "/root").string()) {
  fs::remove_all(root_);
  fs::create_directories(root_ + "/data");
  for (const char* dir : {"bin", "templates", "lib", "webfiles", "stdata"}) {
    if (fs::exists(stage + "/" + dir)) fs::copy(stage + "/" + dir, root_ + "/" + dir, fs::copy_options::recursive);
  }
  fs::create_symlink(fs::absolute(database), root_ + "/data/quillbook.db");
  // Not a port the kernel reports free: that one lies in the range it also
  // gives to outgoing connections, and a flood's clients on other loopback
  // addresses may hold it, which the service's listening on all addresses
  // cannot share.
  port_ = ClaimLoopbackPort();
  WriteConfig(root_ + "/data/config.ini", port_);
}

BenchService::~BenchService() { Stop(); }

bool BenchService::Start() {
  // A start that finds its port taken meanwhile (by a program outside the
  // claims) moves to another one, as the end-to-end fixture does.
  constexpr int kPortAttempts = 4;
  for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
    if (Launch()) return true;
    const std::string error = IniReadString("StartUp", "ErrorMsg", "", root_ + "/data/startlog.txt");
    if (error.find("Cannot listen on port " + std::to_string(port_)) == std::string::npos) break;
    port_ = ClaimLoopbackPort();
    WriteConfig(root_ + "/data/config.ini", port_);
  }
  std::fprintf(stderr, "bench: the service did not start (see %s/data)\n", root_.c_str());
  return false;
}

bool BenchService::Launch() {
  // The child's freopen would write out what this process has not yet.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(root_.c_str()) != 0) ::_exit(127);
    std::freopen("data/bench-service.out", "w", stdout);
    const std::string program = root_ + "/bin/PlandoruService";
    ::execl(program.c_str(), program.c_str(), nullptr);
    ::_exit(127);
  }
  // The start vacuums the database: a large one takes a while.
  for (int i = 0; i < 600; ++i) {
    if (!Exchange(port_, "GET / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n").empty()) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Stop();
  return false;
}

void BenchService::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string BenchService::Login(const std::string& user, const std::string& password) {
  const std::string answer = Exchange(port_, LoginRequest(user, password));
  const std::string mark = "session=";
  const std::size_t at = answer.find("Set-Cookie: " + mark);
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + 12 + mark.size();
  const std::size_t end = answer.find_first_of(";\r", start);
  return "a=1; session=" + answer.substr(start, end - start);
}

BenchResult RunWrk(const BenchService& service, const std::string& cookie, const std::string& path, int clients,
                   int seconds, const std::string& body, const std::string& script) {
  return RunWrkTogether(service, {{.cookie = cookie, .path = path, .clients = clients, .body = body}}, seconds, script);
}

BenchResult RunWrkTogether(const BenchService& service, const std::vector<WrkLoad>& loads, int seconds,
                           const std::string& script) {
  BenchResult result;
  ResetPeakResident(service.Pid());
  const double cpuBefore = CpuSeconds(service.Pid());
  std::vector<FILE*> runs;
  for (const WrkLoad& load : loads) {
    // The body is a form of our own table (URL-encoded: no quote in it).
    const std::string command =
        (load.body.empty() ? std::string() : "BENCH_BODY='" + load.body + "' ") + "wrk --timeout 60s -t " +
        std::to_string(std::min(load.clients, 8)) + " -c " + std::to_string(load.clients) + " -d " +
        std::to_string(seconds) + "s -s " + std::string(PLANDORU_BENCH_DIR) + "/" +
        (load.body.empty() ? std::string("wrk_report.lua") : script) + " -H 'Cookie: " + load.cookie +
        "' 'http://127.0.0.1:" + std::to_string(service.Port()) + load.path + "' 2>&1";
    FILE* wrk = ::popen(command.c_str(), "r");
    if (wrk == nullptr) {
      result.note = "wrk did not run";
      break;
    }
    runs.push_back(wrk);
  }
  std::string all;
  for (FILE* wrk : runs) {
    char line[512];
    while (std::fgets(line, sizeof line, wrk) != nullptr) {
      all += line;
      // RESULT <requests> <errors> <seconds> <p50 us> <p95 us> <p99 us>
      if (std::string(line).rfind("RESULT ", 0) == 0) {
        std::istringstream in(line + 7);
        std::int64_t calls = 0, errors = 0;
        double duration = 0, p50 = 0, p95 = 0, p99 = 0;
        in >> calls >> errors >> duration >> p50 >> p95 >> p99;
        // Loads run side by side: their requests add up, the slowest's
        // percentiles stand for all.
        result.calls += calls;
        result.errors += errors;
        result.seconds = std::max(result.seconds, duration);
        result.medianMs = std::max(result.medianMs, p50 / 1000);
        result.p95Ms = std::max(result.p95Ms, p95 / 1000);
        result.p99Ms = std::max(result.p99Ms, p99 / 1000);
      }
    }
    ::pclose(wrk);
  }
  if (result.calls == 0 && result.note.empty()) result.note = "wrk: " + all.substr(0, 200);
  result.peakMb = static_cast<double>(PeakResidentKb(service.Pid())) / 1024;
  if (result.calls > 0) result.cpuMsPerCall = (CpuSeconds(service.Pid()) - cpuBefore) * 1000 / static_cast<double>(result.calls);
  return result;
}

BenchResult RunBurst(const BenchService& service, const std::vector<std::string>& requests,
                     const std::function<bool(const std::string&)>& answered, bool ownAddresses) {
  const int count = static_cast<int>(requests.size());
  BenchResult result;
  std::vector<double> latencies(requests.size(), 0);
  std::vector<char> failed(requests.size(), 0);
  ResetPeakResident(service.Pid());
  const double cpuBefore = CpuSeconds(service.Pid());
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> threads;
    std::latch ready(count);
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        // Each from an address of its own (127.0.x.y): one address's caps
        // (parallel password checks) must not queue the burst.
        const std::uint32_t from = !ownAddresses ? 0
                                                 : (127u << 24) | (static_cast<std::uint32_t>(2 + i / 250) << 8) |
                                                       static_cast<std::uint32_t>(1 + i % 250);
        ready.arrive_and_wait();
        const auto begin = std::chrono::steady_clock::now();
        const std::string answer = Exchange(service.Port(), requests[static_cast<std::size_t>(i)], from);
        latencies[static_cast<std::size_t>(i)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        failed[static_cast<std::size_t>(i)] = !answered(answer);
      });
    }
    for (auto& thread : threads) thread.join();
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakMb = static_cast<double>(PeakResidentKb(service.Pid())) / 1024;
  result.calls = count;
  for (char f : failed) result.errors += f;
  if (count > 0) result.cpuMsPerCall = (CpuSeconds(service.Pid()) - cpuBefore) * 1000 / count;
  SetPercentiles(result, latencies);
  return result;
}

std::string GetRequest(const std::string& path, const std::string& cookie) {
  return "GET " + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\nCookie: " + cookie + "\r\n\r\n";
}

std::string LoginRequest(const std::string& user, const std::string& password) {
  const std::string body = "userlogin=" + user + "&passwrd=" + password;
  return "POST / HTTP/1.1\r\nHost: b\r\nConnection: close\r\nCookie: a=1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool WaitUntilIdle(int pid, double limitSeconds) {
  // Idle: at most one clock tick (10 ms) of CPU in a whole second, twice in a row.
  int quiet = 0;
  double before = CpuSeconds(pid);
  for (double waited = 0; waited < limitSeconds; waited += 1) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = CpuSeconds(pid);
    quiet = now - before < 0.015 ? quiet + 1 : 0;
    before = now;
    if (quiet == 2) return true;
  }
  return false;
}
