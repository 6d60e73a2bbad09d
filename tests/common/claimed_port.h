#pragma once
// A port for a server that a test must name a port to before it binds.
// A port the kernel reports free lies in its ephemeral range, from which it
// also picks the local ports of outgoing connections, so any connection
// could take it before the server binds it. These ports lie outside that
// range, and each is claimed with an exclusive lock on a file in a folder
// that all test processes share (tests/e2e/loopback_ports.py takes part in
// the same scheme), so tests run in parallel never pick the same one. A
// claim lasts as long as the process: ctest runs every test in its own.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace claimed_port_detail {

constexpr int kFirstPort = 20000;

inline std::vector<int> CandidatePorts() {
  int low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  if (!(range >> low >> high)) low = 32768, high = 60999;
  std::vector<int> ports;
  for (int port = kFirstPort; port < low; ++port) ports.push_back(port);
  for (int port = std::max(high + 1, kFirstPort); port < 65536; ++port) ports.push_back(port);
  // An ephemeral range that covers everything leaves only its own ports.
  if (ports.empty()) {
    for (int port = kFirstPort; port < 65536; ++port) ports.push_back(port);
  }
  return ports;
}

// Whether a listening socket could take the port now, as the service binds
// it: on all addresses of both families, with SO_REUSEADDR.
inline bool Bindable(int port) {
  const int yes = 1, no = 0;
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = false;
  if (fd >= 0) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  } else {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  close(fd);
  return bound;
}

// The locked file's descriptor, or -1 when another process holds the lock.
inline int Lock(const std::string& folder, int port) {
  const std::string file = folder + "/" + std::to_string(port) + ".lock";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace claimed_port_detail

// A loopback port outside the ephemeral range that no other test holds and
// nothing listens on; it stays claimed until the process ends.
inline int ClaimLoopbackPort() {
  using namespace claimed_port_detail;
  static std::set<int> claimed;  // their lock files stay open
  const std::string folder = (std::filesystem::temp_directory_path() / "plandoru-test-ports").string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::vector<int> ports = CandidatePorts();
  const size_t start = std::random_device{}() % ports.size();
  for (size_t i = 0; i < ports.size(); ++i) {
    const int port = ports[(start + i) % ports.size()];
    if (claimed.count(port) != 0) continue;
    const int fd = Lock(folder, port);
    if (fd < 0) continue;
    if (Bindable(port)) {
      claimed.insert(port);
      return port;
    }
    close(fd);
  }
  throw std::runtime_error("no free test port outside the ephemeral range (lock folder " + folder + ")");
}
