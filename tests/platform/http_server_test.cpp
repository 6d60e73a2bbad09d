#include "platform/http/http_server.h"
#include "platform/http/http_server_impl.h"
#include "platform/http/listening_socket_guard.h"
#include "platform/http/parked_request.h"
#include "platform/http/queued_connections.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/common/claimed_port.h"
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sends raw bytes to the loopback port and returns everything the server
// answers until it closes the connection.
std::string RawExchange(int port, const std::string& request) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) throw std::runtime_error("socket");
  timeval tv{10, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(sock);
    throw std::runtime_error("connect");
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string response;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(sock, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    response.append(buffer, static_cast<size_t>(n));
  }
  close(sock);
  return response;
}

size_t CountOccurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
}

std::string Items(const HttpValues& values) {
  std::string text;
  for (size_t i = 0; i < values.GetItemCount(); ++i) {
    text += "[" + values.GetItemName(i) + "=" + values.GetItemValue(i) + "]";
  }
  return text;
}

// Sends raw bytes to the loopback port and closes the connection at once,
// without reading an answer.
void SendAndClose(int port, const std::string& request) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  }
  close(sock);
}

// A server on a free loopback port whose handler records what it saw.
class ServerFixture : public ::testing::Test {
 protected:
  void StartServer(HttpServerOptions options = {}) {
    server_ = std::make_unique<HttpServer>(options);
    server_->SetConnectionEndSink([this] { ++ended_; });
    server_->SetHandler([this](HttpRequest& request, HttpReply& reply) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++handled_;
      seen_target_ = request.Target();
      seen_path_ = request.Path();
      seen_method_ = request.Method();
      seen_peer_ = request.PeerAddr();
      seen_body_ = request.Body();
      seen_query_ = Items(request.Query());
      seen_cookies_ = Items(request.Cookie());
      seen_host_ = request.Host();
      request.Params().AddText(request.QueryText());
      seen_params_ = Items(request.Params());
      if (const HttpFile* file = request.Params().GetFile("thefile")) {
        seen_file_ = file->file_name + "|" + file->content_type + "|" + file->content;
      }
      if (respond_) respond_(request, reply);
    });
    server_->Bind("127.0.0.1", 0);
    server_->Start();
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  int Port() const { return server_->Port(); }
  int Handled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handled_;
  }

  // Waits until `count` connections have ended (or a minute has passed).
  int WaitForEnded(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ended_ < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended_;
  }

  std::atomic<int> ended_{0};  // before the server, which reports to it until it is gone
  std::unique_ptr<HttpServer> server_;
  std::function<void(HttpRequest&, HttpReply&)> respond_;
  std::mutex mutex_;
  int handled_ = 0;
  std::string seen_target_, seen_path_, seen_method_, seen_peer_, seen_body_, seen_query_,
      seen_cookies_, seen_params_, seen_file_, seen_host_;
};

TEST_F(ServerFixture, HandlerSeesRawTargetUndecoded) {
  StartServer();
  const std::string response = RawExchange(
      Port(), "GET /a/%2e%2e/b%00?x=%41&y=1+2 HTTP/1.1\r\nHost: example.test:81\r\n"
              "Connection: close\r\n\r\n");
  EXPECT_NE(response.find("HTTP/1.1 200"), std::string::npos) << response;
  EXPECT_EQ(seen_target_, "/a/%2e%2e/b%00?x=%41&y=1+2");
  EXPECT_EQ(seen_path_, "/a/%2e%2e/b%00");
  EXPECT_EQ(seen_query_, "[x=%41][y=1+2]");
  EXPECT_EQ(seen_method_, "GET");
  EXPECT_EQ(seen_peer_, "127.0.0.1");
  EXPECT_EQ(seen_host_, "example.test:81");
}

TEST_F(ServerFixture, EveryClosedConnectionIsReportedOnceWhateverEndedIt) {
  StartServer();
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"nothing sent", ""},
      {"a head cut short", "POST / HTTP/1.1\r\nHost: h\r\n"},
      {"a body cut short", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\nabc"},
      {"a head refused", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 2\r\n\r\n"},
      {"a request answered", "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  int count = 0;
  for (const auto& c : cases) {
    SendAndClose(Port(), c.request);
    ++count;
    EXPECT_EQ(WaitForEnded(count), count) << c.what;
  }
  const std::string answered = RawExchange(Port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(answered.find("HTTP/1.1 200"), std::string::npos) << answered;
  ++count;
  EXPECT_EQ(WaitForEnded(count), count) << "closed by the server";
}

TEST(HttpServer, IPv4PeerOfADualStackSocketKeepsItsIPv4Address) {
  HttpServer server;
  std::string peer;
  server.SetHandler([&](HttpRequest& request, HttpReply&) { peer = request.PeerAddr(); });
  try {
    server.Bind("::", 0);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  server.Start();
  RawExchange(server.Port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  server.Stop();
  EXPECT_EQ(peer, "127.0.0.1");
}

TEST_F(ServerFixture, FormBodyThenQueryInFirstOccurrenceOrderLastValueWins) {
  StartServer();
  const std::string body = "page=users&Act=save&x=%26&page=groups";
  RawExchange(Port(), "POST /main?PAGE=projects&session=s1 HTTP/1.1\r\nHost: h\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(seen_body_, body);
  EXPECT_EQ(seen_params_, "[page=projects][Act=save][x=%26][session=s1]");
}

struct Part {
  std::string disposition, type, content;
};

std::string MultipartPost(const std::vector<Part>& parts) {
  const std::string boundary = "XyZbound";
  std::string body;
  for (const Part& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; " + part.disposition + "\r\n";
    if (!part.type.empty()) body += "Content-Type: " + part.type + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

TEST_F(ServerFixture, MultipartFieldsKeepOrderAndFilesArrive) {
  StartServer();
  RawExchange(Port(), MultipartPost({
                          {"name=\"zeta\"", "", "a b+c&d"},
                          {"name=\"thefile\"; filename=\"users.csv\"", "text/csv", "l1;x\r\nl2;y\r\n"},
                          {"name=\"alpha\"", "", "1"},
                          {"name=\"ZETA\"", "", "last"},
                      }));
  EXPECT_EQ(seen_params_, "[zeta=last][thefile=users.csv][alpha=1]");
  EXPECT_EQ(seen_file_, "users.csv|text/csv|l1;x\r\nl2;y\r\n");

  // A plain field is stored URL-encoded, so URL_Decode gives back its exact text.
  RawExchange(Port(), MultipartPost({{"name=\"zeta\"", "", "a b+c&d%"}}));
  EXPECT_EQ(seen_params_, "[zeta=a+b%2Bc%26d%25]");
}

TEST_F(ServerFixture, CookiesParsedFromEveryCookieHeader) {
  StartServer();
  RawExchange(Port(), "GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1; session=0f3a=x ;  flag\r\n"
                      "Cookie: A=2\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(seen_cookies_, "[a=2][session=0f3a=x][flag=]");
}

TEST_F(ServerFixture, ReplyHeadersAreSentOnceWithTheLastValue) {
  respond_ = [](HttpRequest&, HttpReply& reply) {
    reply.SetHeader("Content-Type", "text/plain");
    reply.SetHeader("X-Seen", "one");
    reply.SetHeader("content-type", "text/html; charset=utf-8");
    reply.SetHeader("x-seen", "two");
    reply.SetHeader("X-Empty", "");
    reply.SetCookie("session", "old", "; Path=/");
    reply.SetCookie("session", "new", "; Path=/; HttpOnly");
    reply.SetCookie("other", "1", "");
    reply.Status("303 See other");
    reply.Write("Redirect ");
    reply.Write("to: x");
  };
  StartServer();
  const std::string response = RawExchange(Port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 303 ", 0), 0u) << response;
  EXPECT_EQ(CountOccurrences(response, "Content-Type:"), 1u) << response;
  EXPECT_NE(response.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << response;
  EXPECT_EQ(CountOccurrences(response, "X-Seen:"), 1u) << response;
  EXPECT_NE(response.find("X-Seen: two\r\n"), std::string::npos) << response;
  EXPECT_EQ(response.find("X-Empty"), std::string::npos) << response;
  EXPECT_EQ(CountOccurrences(response, "Set-Cookie:"), 2u) << response;
  EXPECT_NE(response.find("Set-Cookie: session=new; Path=/; HttpOnly\r\n"), std::string::npos);
  EXPECT_NE(response.find("Set-Cookie: other=1\r\n"), std::string::npos);
  EXPECT_EQ(response.substr(response.size() - 14), "Redirect to: x");
}

TEST_F(ServerFixture, EmptyContentTypeLeavesTheTypeToTheBrowserNeverTextPlain) {
  respond_ = [](HttpRequest&, HttpReply& reply) {
    reply.SetHeader("Content-Type", "text/html; charset=utf-8");
    reply.SetHeader("Content-Type", "");
    reply.Write("GIF89a");
  };
  StartServer();
  const std::string response = RawExchange(Port(), "GET /x.ico HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(CountOccurrences(response, "Content-Type"), 0u) << response;
  EXPECT_EQ(response.substr(response.size() - 6), "GIF89a");
}

TEST_F(ServerFixture, TakenPortFailsToBind) {
  StartServer();
  HttpServer second;
  EXPECT_THROW(second.Bind("127.0.0.1", Port()), std::runtime_error);
  EXPECT_THROW(second.Bind("0.0.0.0", Port()), std::runtime_error);
}

TEST_F(ServerFixture, PayloadOverTheLimitIsRefusedBeforeTheHandler) {
  HttpServerOptions options;
  options.payload_max_length = 1000;
  StartServer(options);
  for (const char* type : {"application/x-www-form-urlencoded", "multipart/form-data; boundary=b"}) {
    const std::string body(2000, 'a');
    const std::string response = RawExchange(
        Port(), std::string("POST / HTTP/1.1\r\nHost: h\r\nContent-Type: ") + type +
                    "\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << type << "\n" << response;
  }
  EXPECT_EQ(handled_, 0);
  // Within the limit it is served.
  const std::string ok = RawExchange(Port(),
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\na=1");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
  EXPECT_EQ(handled_, 1);
}

TEST_F(ServerFixture, EarlyGuardAnswersWithoutTheHandler) {
  std::atomic<int> guarded{0};
  HttpServerOptions options;
  options.keep_alive_timeout = std::chrono::seconds(1);  // the raw client waits for the close
  StartServer(options);
  server_->SetEarlyGuard([&](const HttpRequest& request, HttpReply& reply) {
    if (request.Path() != "/deny") return false;
    ++guarded;
    reply.Write("Access Denied");
    return true;
  });
  const std::string denied = RawExchange(
      Port(), "POST /deny HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nx=123");
  EXPECT_EQ(denied.substr(denied.size() - 13), "Access Denied") << denied;
  EXPECT_NE(denied.find("Connection: close"), std::string::npos) << denied;
  EXPECT_EQ(guarded.load(), 1);
  EXPECT_EQ(handled_, 0);
  RawExchange(Port(), "GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(handled_, 1);
}

TEST_F(ServerFixture, SendFileStreamsAndRemovesAPrivateCopy) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("http_send_" + std::to_string(getpid()) + ".db");
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  respond_ = [&](HttpRequest&, HttpReply& reply) {
    reply.SetHeader("Content-Type", "application/octet-stream");
    reply.SetHeader("Content-Disposition", "attachment; filename=data.db");
    reply.SendFile(path.string(), true);
  };
  StartServer();
  const std::string response = RawExchange(Port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(CountOccurrences(response, "Content-Type:"), 1u);
  EXPECT_NE(response.find("Content-Length: 200000\r\n"), std::string::npos) << response.substr(0, 300);
  ASSERT_GT(response.size(), content.size());
  EXPECT_EQ(response.substr(response.size() - content.size()), content);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ServerFixture, EscapingExceptionGives500AndIsReported) {
  std::string reported;
  respond_ = [](HttpRequest&, HttpReply& reply) {
    reply.Write("partial");
    throw std::runtime_error("boom");
  };
  StartServer();
  server_->SetErrorSink([&](const std::string& text) { reported = text; });
  const std::string response = RawExchange(Port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response;
  EXPECT_NE(reported.find("boom"), std::string::npos);
}

TEST(HttpServer, StopRightAfterStartReturns) {
  for (int i = 0; i < 5; ++i) {
    HttpServer server;
    server.Bind("127.0.0.1", 0);
    server.Start();
    server.Stop();
    server.Stop();
  }
}

TEST(HttpServer, BoundButNeverStartedReleasesThePort) {
  const int port = ClaimLoopbackPort();
  {
    HttpServer server;
    server.Bind("127.0.0.1", port);
  }
  HttpServer again;
  EXPECT_NO_THROW(again.Bind("127.0.0.1", port));
}

// A self-signed certificate made here, as the control panel would.
std::pair<X509*, EVP_PKEY*> MakeSelfSignedCertificate() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  return {cert, key};
}

TEST(HttpServer, HttpsFromCertificateAndKeyAndFromContextSetup) {
  auto [cert, key] = MakeSelfSignedCertificate();
  ASSERT_NE(cert, nullptr);
  ASSERT_NE(key, nullptr);
  std::vector<std::unique_ptr<HttpServer>> servers;
  servers.push_back(std::make_unique<HttpServer>(cert, key));
  servers.push_back(std::make_unique<HttpServer>([&](SSL_CTX& ctx) {
    return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  }));
  for (auto& server : servers) {
    ASSERT_TRUE(server->IsValid());
    server->SetHandler([](HttpRequest& request, HttpReply& reply) {
      reply.Write("secure " + request.Path());
    });
    server->Bind("127.0.0.1", 0);
    server->Start();
    httplib::SSLClient client("127.0.0.1", server->Port());
    client.enable_server_certificate_verification(false);
    auto result = client.Get("/x%2F");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "secure /x%2F");
    server->Stop();
  }
  // A set-up that fails leaves the server invalid and unbindable.
  HttpServer failing([](SSL_CTX&) { return false; });
  EXPECT_FALSE(failing.IsValid());
  EXPECT_THROW(failing.Bind("127.0.0.1", 0), std::runtime_error);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// ---- the limits of the front door ----

// A connection from the given loopback address (127.0.0.x: all loopback).
int ConnectFrom(const char* source, int port) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// Connects and closes once per library thread, each close held in the
// server's connection-end sink (which counts `held` and waits), so that no
// library thread takes what comes next until the test lets them go.
void HoldEveryLibraryThread(HttpServer& server, std::mutex& mutex, std::condition_variable& changed,
                            const unsigned& held) {
  for (unsigned n = 1; n <= http_server_inside::LibraryEventThreads(); ++n) {
    close(ConnectFrom("127.0.0.1", server.Port()));
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return held == n; });
  }
}

// A burst of connects larger than the system's customary queue (511) waits
// there whole until the service accepts it: while nobody accepts, no
// handshake of it is dropped (a dropped one is, under load, a client reset
// after it wrote its request). 600 stays within a default limit of 1,024
// open files.
TEST(HttpServerLimits, ABurstOfConnectsWaitsWholeInTheSystemsQueue) {
  constexpr size_t kBurst = 600;
  size_t system_most = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> system_most;
  if (system_most < kBurst) GTEST_SKIP() << "the system queues at most " << system_most << " connections";
  HttpServer server;
  server.Bind("127.0.0.1", 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> connecting;
  for (size_t i = 0; i < kBurst; ++i) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (sock < 0) break;
    connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    connecting.push_back(pollfd{sock, POLLOUT, 0});
  }
  // A handshake the system dropped stays unmade however long one waits
  // while nobody accepts: the deadline only ends a failing run.
  size_t made = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (made < kBurst && std::chrono::steady_clock::now() < deadline) {
    poll(connecting.data(), connecting.size(), 100);
    made = 0;
    for (const pollfd& entry : connecting) {
      int error = -1;
      socklen_t length = sizeof(error);
      if ((entry.revents & POLLOUT) && getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        ++made;
      }
    }
  }
  for (const pollfd& entry : connecting) close(entry.fd);
  EXPECT_EQ(made, kBurst);
}

// True when the server closes the connection (or resets it) without a reply.
bool ClosedWithoutReply(int sock) {
  char byte;
  const ssize_t n = recv(sock, &byte, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(ServerFixture, OverALimitTheAnswerComesAtOnceAndTheHandlerNeverRuns) {
  HttpServerOptions options;
  options.payload_max_length = 1000;
  options.max_header_lines = 5;
  options.max_values = 10;
  StartServer(options);
  std::string many_pairs = "a0=0";
  for (int i = 1; i < 11; ++i) many_pairs += "&a" + std::to_string(i) + "=" + std::to_string(i);
  std::string chunked;
  for (int i = 0; i < 4; ++i) chunked += "1f4\r\n" + std::string(500, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"6 header lines", "GET / HTTP/1.1\r\nHost: h\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n" + end, "431"},
      {"11 query pairs", "GET /?" + many_pairs + " HTTP/1.1\r\nHost: h\r\n" + end, "413"},
      {"11 cookies", "GET / HTTP/1.1\r\nHost: h\r\nCookie: " + ReplaceAll(many_pairs, "&", "; ") + "\r\n" + end, "413"},
      {"11 form fields", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(many_pairs.size()) +
                             "\r\n" + end + many_pairs, "413"},
      {"a chunked body over the size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n" + end + chunked,
       "413"},
      {"a malformed multipart body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                     "Content-Length: 5\r\n" + end + "--b\r\n", "400"},
      {"a NUL in the request line", std::string("GET /a") + '\0' + ".png HTTP/1.1\r\nHost: h\r\n" + end, "400"},
  };
  for (const Case& c : cases) {
    const std::string response = RawExchange(Port(), c.request);
    EXPECT_EQ(response.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.what << "\n" << response;
  }
  EXPECT_EQ(handled_, 0);
  // Ten of each are served.
  const std::string ten = many_pairs.substr(0, many_pairs.find("&a10"));
  const std::string ok = RawExchange(Port(), "GET /?" + ten + " HTTP/1.1\r\nHost: h\r\n" + end);
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
}

// A refusal written before the server closes a connection reaches a client
// that is still sending its body: the close lingers (what still comes is
// read and thrown away), where closed at once the socket would be reset,
// the client's sending would fail, and its system could drop the answer.
TEST_F(ServerFixture, ARefusalBeforeACloseReachesAClientStillSending) {
  HttpServerOptions options;
  options.payload_max_length = 64 * 1024;
  StartServer(options);
  const std::string chunk(16 * 1024, 'x');
  const struct {
    const char* what;
    std::string head;
    std::string more;  // each piece of the body sent after the answer came
    const char* status;
  } cases[] = {
      {"a declared body over the size", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10000000\r\n\r\n", chunk,
       "HTTP/1.1 413"},
      {"a chunked body growing over the size",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + ReplaceAll(std::string(5, '.'), ".",
                                                                                  "4000\r\n" + chunk + "\r\n"),
       "4000\r\n" + chunk + "\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    const int sock = ConnectFrom("127.0.0.1", Port());
    ASSERT_GE(sock, 0);
    ASSERT_EQ(send(sock, c.head.data(), c.head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.head.size()));
    // The answer has come; the client, as many do, goes on sending first.
    pollfd answered{sock, POLLIN, 0};
    ASSERT_EQ(poll(&answered, 1, 30000), 1) << c.what;
    bool sent_all = true;
    for (int piece = 0; piece < 16 && sent_all; ++piece) {
      sent_all = send(sock, c.more.data(), c.more.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(c.more.size());
    }
    EXPECT_TRUE(sent_all) << c.what << ": the socket was reset (" << std::strerror(errno) << ")";
    std::string answer(64, '\0');
    const ssize_t got = recv(sock, answer.data(), answer.size(), 0);
    answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << ": " << answer;
    close(sock);
  }
  EXPECT_EQ(Handled(), 0);
}

TEST_F(ServerFixture, AHeldBackReplyHoldsNoWorker) {
  HttpServerOptions options;
  options.worker_count = 1;
  respond_ = [](HttpRequest& request, HttpReply& reply) {
    if (request.Path() == "/held") reply.DelayBy(std::chrono::seconds(3));
    reply.Write("answer " + request.Path());
  };
  StartServer(options);
  std::atomic<bool> held_done{false};
  std::string held;
  std::thread client([&] {
    held = RawExchange(Port(), "GET /held HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    held_done = true;
  });
  while (Handled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The one worker is free again while the first reply waits.
  const std::string other = RawExchange(Port(), "GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(held_done.load());
  EXPECT_EQ(other.substr(other.size() - 13), "answer /other");
  client.join();
  EXPECT_EQ(held.substr(held.size() - 12), "answer /held");
}

TEST_F(ServerFixture, ALongHandlerOrPauseIsNotTakenForAnIdleClient) {
  HttpServerOptions options;
  options.keep_alive_timeout = std::chrono::seconds(1);
  respond_ = [](HttpRequest& request, HttpReply& reply) {
    if (request.Path() == "/work") std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    if (request.Path() == "/pause") reply.DelayBy(std::chrono::milliseconds(2500));
    reply.Write("done");
  };
  StartServer(options);
  for (const char* path : {"/work", "/pause"}) {
    const std::string answer =
        RawExchange(Port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << path << "\n" << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "done") << path;
  }
}

std::string StatusLine(int sock);
std::string ServedOnce(int sock, const std::string& path);

// A handler that parks its request until the test resumes it; the second
// run answers with what the first left on its token.
class ParkingFixture : public ServerFixture {
 protected:
  struct Token : ParkedRequest {
    using ParkedRequest::ParkedRequest;
    int runs = 1;
  };
  void StartParking(HttpServerOptions options = {}) {
    respond_ = [this](HttpRequest& request, HttpReply& reply) {
      if (request.Path() != "/park") {
        reply.Write("answer " + request.Path());
        return;
      }
      if (const auto token = std::dynamic_pointer_cast<Token>(request.Resumed())) {
        reply.Write("resumed after " + std::to_string(token->runs) + " run");
        return;
      }
      auto parked = std::make_shared<Token>(request.ClientSocket());
      parked->OnAbandon([this] {
        std::lock_guard<std::mutex> lock(parked_mutex_);
        ++given_up_;
        given_up_changed_.notify_all();
      });
      {
        std::lock_guard<std::mutex> lock(parked_mutex_);
        parked_.push_back(parked);
      }
      reply.Park(parked);
    };
    StartServer(options);
  }
  // Waits (at most long enough to tell a fault from a slow machine) until
  // the server has given up that many parked requests.
  bool WaitGivenUp(int count) {
    std::unique_lock<std::mutex> lock(parked_mutex_);
    return given_up_changed_.wait_for(lock, std::chrono::seconds(60), [&] { return given_up_ >= count; });
  }
  std::condition_variable given_up_changed_;
  int given_up_ = 0;
  std::shared_ptr<ParkedRequest> WaitParked() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(parked_mutex_);
        if (!parked_.empty()) return parked_.front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::mutex parked_mutex_;
  std::vector<std::shared_ptr<ParkedRequest>> parked_;
};

TEST_F(ParkingFixture, AParkedRequestHoldsNoWorkerAndRunsAgainWhenResumed) {
  HttpServerOptions options;
  options.worker_count = 1;
  StartParking(options);
  std::string parked_answer;
  std::thread client(
      [&] { parked_answer = RawExchange(Port(), "GET /park HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"); });
  const std::shared_ptr<ParkedRequest> parked = WaitParked();
  // The one worker serves others meanwhile.
  const std::string other = RawExchange(Port(), "GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(other.substr(other.size() - 13), "answer /other");
  EXPECT_TRUE(parked_answer.empty());
  EXPECT_FALSE(parked->ClientGone());
  parked->Resume();
  client.join();
  EXPECT_EQ(parked_answer.substr(parked_answer.size() - 19), "resumed after 1 run") << parked_answer;
}

TEST_F(ParkingFixture, StopAnswersParkedRequestsWithoutWaitingForThem) {
  StartParking();
  std::string answer;
  std::thread client([&] { answer = RawExchange(Port(), "GET /park HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"); });
  const std::shared_ptr<ParkedRequest> parked = WaitParked();
  server_->Stop();
  client.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_TRUE(parked->ClientGone()) << "the work elsewhere is told to skip it";
  EXPECT_TRUE(WaitGivenUp(1));
  parked->Resume();  // too late: nothing happens
}

TEST_F(ParkingFixture, AParkedRequestWhoseClientLeavesIsGivenUpAtOnce) {
  StartParking();
  const int sock = ConnectFrom("127.0.0.1", Port());
  const std::string request = "GET /park HTTP/1.1\r\nHost: h\r\n\r\n";
  send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  WaitParked();
  // Hangs up: the reset is what tells a client that left from one that
  // only half-closed.
  const linger reset{1, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(sock);
  // Nobody resumes it: the server sees the client go by itself, and the
  // work waiting for it is told to drop it.
  ASSERT_TRUE(WaitGivenUp(1));
  EXPECT_TRUE(WaitParked()->ClientGone());
  const std::string other = RawExchange(Port(), "GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(other.substr(other.size() - 13), "answer /other");
}

// Clients that close only their sending side after a whole request have
// not left: their parked requests wait for their work like any other, and
// each gets its answer, however many are parked at once.
TEST_F(ParkingFixture, ClientsThatHalfCloseAfterTheirRequestAreAnswered) {
  StartParking();
  constexpr size_t kClients = 20;
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (std::string& answer : answers) {
    clients.emplace_back([this, &answer] {
      const int sock = ConnectFrom("127.0.0.1", Port());
      const std::string request = "GET /park HTTP/1.1\r\nHost: h\r\n\r\n";
      send(sock, request.data(), request.size(), MSG_NOSIGNAL);
      shutdown(sock, SHUT_WR);
      char buffer[4096];
      for (ssize_t got; (got = recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
      close(sock);
    });
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(parked_mutex_);
      if (parked_.size() == kClients) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> lock(parked_mutex_);
    EXPECT_EQ(given_up_, 0) << "a half-close is taken for leaving";
    for (const auto& parked : parked_) {
      EXPECT_FALSE(parked->ClientGone());
      parked->Resume();
    }
  }
  for (std::thread& client : clients) client.join();
  for (const std::string& answer : answers) {
    EXPECT_TRUE(EndsWith(answer, "resumed after 1 run")) << answer;
  }
}

TEST_F(ParkingFixture, AtTheAddressCapAParkedRequestOutranksAStalledHead) {
  HttpServerOptions options;
  options.max_connections_per_address = 2;
  options.door_wait = std::chrono::seconds(600);
  StartParking(options);
  std::string parked_answer;
  std::thread client(
      [&] { parked_answer = RawExchange(Port(), "GET /park HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"); });
  const std::shared_ptr<ParkedRequest> parked = WaitParked();
  // A head that has begun and stalls (on a connection served once, so the
  // server surely has it before the newcomer comes).
  const int stalled = ConnectFrom("127.0.0.1", Port());
  ASSERT_EQ(ServedOnce(stalled, "/first"), "HTTP/1.1 200 OK");
  const std::string half = "GET /half HTTP/1.1\r\nHost:";
  send(stalled, half.data(), half.size(), MSG_NOSIGNAL);
  // The newcomer is served; the stalled head gave way for it, not the
  // parked request. (Until the server has seen the stalled connection's
  // reply out, that one cannot give way yet: the newcomer waits at the
  // door meanwhile.)
  const std::string newcomer = RawExchange(Port(), "GET /new HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(newcomer.substr(newcomer.size() - 11), "answer /new") << newcomer;
  // The head that gave way still comes in when it ends, as soon as there
  // is room (the newcomer's connection is done).
  const std::string rest = " h\r\nConnection: close\r\n\r\n";
  send(stalled, rest.data(), rest.size(), MSG_NOSIGNAL);
  EXPECT_EQ(StatusLine(stalled), "HTTP/1.1 200 OK");
  close(stalled);
  parked->Resume();
  client.join();
  EXPECT_EQ(parked_answer.substr(parked_answer.size() - 19), "resumed after 1 run") << parked_answer;
}

TEST_F(ServerFixture, StopSendsHeldBackRepliesAtOnce) {
  respond_ = [](HttpRequest&, HttpReply& reply) {
    reply.DelayBy(std::chrono::minutes(5));
    reply.Write("late");
  };
  StartServer();
  std::string answer;
  std::thread client([&] { answer = RawExchange(Port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"); });
  while (Handled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server_->Stop();
  client.join();
  EXPECT_EQ(answer.substr(answer.size() - 4), "late");
}

// A handler that waits past the stop's wait is interrupted; one that gives
// up then is turned away with 503 "The service is stopping", and the stop
// ends cleanly. Its reply is told whether that 503 went out: not when its
// client hung up meanwhile.
class InterruptedAtTheStop : public ::testing::TestWithParam<bool> {};

TEST_P(InterruptedAtTheStop, IsTurnedAwayAndToldWhetherThe503WentOut) {
  const bool hangs_up = GetParam();
  HttpServerOptions options;
  options.stop_wait = std::chrono::seconds(0);
  options.stop_interrupt_wait = std::chrono::minutes(10);
  HttpServer server(options);
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false, interrupted = false;
  std::vector<bool> told;
  server.SetHandler([&](HttpRequest&, HttpReply& reply) {
    std::unique_lock<std::mutex> lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return interrupted; });
    reply.Write("changed nothing");
    reply.TurnAway();
    reply.WhenSent([&](bool sent) {
      std::lock_guard<std::mutex> lock(mutex);
      told.push_back(sent);
    });
  });
  server.SetStopInterrupt([&] {
    std::lock_guard<std::mutex> lock(mutex);
    interrupted = true;
    changed.notify_all();
  });
  server.Bind("127.0.0.1", 0);
  server.Start();
  const int sock = ConnectFrom("127.0.0.1", server.Port());
  const std::string request = "POST /book HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return running; });
  }
  if (hangs_up) {
    const linger reset{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(sock);
  }
  EXPECT_TRUE(server.Stop());
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(told, std::vector<bool>{!hangs_up});
  }
  if (hangs_up) return;
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = recv(sock, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(sock);
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("The service is stopping"), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(HttpServerStop, InterruptedAtTheStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ItsClientHungUp" : "ItsClientWaits");
                         });

// A stop with no handler running ends as soon as what clients have sent is
// answered, also while they ask again on every answer, as password guessers
// do: the last each reads is the stop's 503, and its connection is closed.
// (The stop's waits here are hours, which the test would run into.)
TEST(HttpServerStop, ClientsAskingAgainOnEveryAnswerDoNotHoldAStopWithNothingRunning) {
  HttpServerOptions options;
  options.stop_wait = std::chrono::hours(1);
  options.stop_reply_wait = std::chrono::hours(1);
  HttpServer server(options);
  server.SetHandler([](HttpRequest&, HttpReply& reply) { reply.Write("wrong password"); });
  server.Bind("127.0.0.1", 0);
  server.Start();
  constexpr int kClients = 8;
  std::atomic<int> answered{0};
  std::vector<std::string> received(kClients);
  std::vector<std::thread> clients;
  for (int n = 0; n < kClients; ++n) {
    clients.emplace_back([&, n] {
      // Everything the connection brings, also what comes behind a reply.
      std::string& stream = received[n];
      const int sock = ConnectFrom("127.0.0.1", server.Port());
      const std::string request = "GET /login HTTP/1.1\r\nHost: h\r\n\r\n";
      for (size_t replies = 0, end = 0;; ++replies) {
        send(sock, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (;;) {
          const size_t head_end = stream.find("\r\n\r\n", end);
          const size_t at = stream.find("Content-Length: ", end);
          if (head_end != std::string::npos && at < head_end) {
            const size_t reply_end = head_end + 4 + std::stoul(stream.substr(at + 16));
            if (stream.size() >= reply_end) {
              end = reply_end;
              break;
            }
          }
          const ssize_t got = recv(sock, buffer, sizeof(buffer), 0);
          if (got <= 0) {
            close(sock);
            return;
          }
          stream.append(buffer, static_cast<size_t>(got));
        }
        if (replies == 0) ++answered;
      }
    });
  }
  while (answered.load() < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(server.Stop());
  for (std::thread& client : clients) client.join();
  for (const std::string& stream : received) {
    const size_t last = stream.rfind("HTTP/1.1 ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(stream.substr(last, stream.find("\r\n", last) - last), "HTTP/1.1 503 Service Unavailable");
  }
}

// A connection the system has accepted for the server but the library has
// not taken yet (its threads are held here, as a burst holds them) is
// answered at the stop, not reset with the port.
TEST(HttpServerStop, AConnectionStillInTheSystemsQueueIsToldTheServiceStops) {
  HttpServer server{HttpServerOptions{}};
  std::mutex mutex;
  std::condition_variable changed;
  unsigned held = 0;
  bool released = false;
  // Each of the library's threads is held as it ends a connection.
  server.SetConnectionEndSink([&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  server.SetHandler([](HttpRequest&, HttpReply& reply) { reply.Write("served"); });
  server.Bind("127.0.0.1", 0);
  server.Start();
  HoldEveryLibraryThread(server, mutex, changed, held);
  const int queued = ConnectFrom("127.0.0.1", server.Port());
  const std::string request = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  send(queued, request.data(), request.size(), MSG_NOSIGNAL);
  std::thread stop([&] { EXPECT_TRUE(server.Stop()); });
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = recv(queued, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(queued);
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  stop.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("The service is stopping"), std::string::npos) << answer;
}

// The library takes the listening socket out of a worker's epoll set both
// from the thread that quiesces it (a stop) and from the worker itself,
// without a lock between them: the second is told it is not there, and the
// library then aborts the process. For a guarded listening socket that
// second removal succeeds; for any other socket, or once released, it fails
// as it always did.
TEST(HttpServerStop, AListeningSocketTakenOutOfAnEpollSetTwiceIsOutAsAsked) {
  const int set = epoll_create1(EPOLL_CLOEXEC);
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  const int other = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(listen(listening, 8), 0);
  listening_socket_guard::Guard(listening);
  for (const int fd : {listening, other}) {
    epoll_event event{};
    event.events = EPOLLIN;
    ASSERT_EQ(epoll_ctl(set, EPOLL_CTL_ADD, fd, &event), 0);
    EXPECT_EQ(epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr), 0);
  }
  EXPECT_EQ(epoll_ctl(set, EPOLL_CTL_DEL, listening, nullptr), 0) << "out already";
  errno = 0;
  EXPECT_EQ(epoll_ctl(set, EPOLL_CTL_DEL, other, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  listening_socket_guard::Release(listening);
  EXPECT_EQ(epoll_ctl(set, EPOLL_CTL_DEL, listening, nullptr), -1) << "released";
  for (const int fd : {set, listening, other}) close(fd);
}

// A request over TLS on a connected socket: what came back, "" when the
// handshake failed. Run on a thread of its own: a close in the middle of
// the handshake fails the exchange rather than ending the process.
std::string TlsExchange(int sock, const std::string& request) {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
  SSL_set_fd(tls.get(), sock);
  std::string answer;
  if (SSL_connect(tls.get()) != 1 || SSL_write(tls.get(), request.data(), static_cast<int>(request.size())) <= 0) {
    return answer;
  }
  char buffer[4096];
  for (int n; (n = SSL_read(tls.get(), buffer, sizeof(buffer))) > 0;) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

// Over HTTPS only the library can answer, after its handshake: a connection
// still in the system's queue when the stop begins is taken by the library
// and its request told that the service stops, as over HTTP, not closed
// without a word. (The library's threads are held, as a burst holds them,
// until the stop says it lets them take the queue; the stop's waits and the
// head's deadline are hours, which the test would run into.)
TEST(HttpServerStop, OverHttpsAConnectionStillInTheSystemsQueueIsToldTheServiceStops) {
  auto [cert, key] = MakeSelfSignedCertificate();
  HttpServerOptions options;
  options.quiet_before_closing = std::chrono::hours(1);
  options.head_deadline = std::chrono::hours(1);
  options.stop_wait = std::chrono::hours(1);
  options.stop_reply_wait = std::chrono::hours(1);
  options.stop_queue_wait = std::chrono::hours(1);
  HttpServer server(cert, key, options);
  X509_free(cert);
  EVP_PKEY_free(key);
  std::mutex mutex;
  std::condition_variable changed;
  unsigned held = 0;
  bool released = false;
  const auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  };
  server.SetConnectionEndSink([&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  server.SetErrorSink([&](const std::string& text) {
    if (text.find("system's queue") != std::string::npos) release();
  });
  server.SetHandler([](HttpRequest&, HttpReply& reply) { reply.Write("served"); });
  server.Bind("127.0.0.1", 0);
  server.Start();
  HoldEveryLibraryThread(server, mutex, changed, held);
  const int queued = ConnectFrom("127.0.0.1", server.Port());
  std::string answer;
  std::thread client([&] { answer = TlsExchange(queued, "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"); });
  std::thread stop([&] { EXPECT_TRUE(server.Stop()); });
  client.join();
  close(queued);
  release();
  stop.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("The service is stopping"), std::string::npos) << answer;
}

// The stop answers what its port's queue holds when it begins, and no more:
// a crowd that connects again the moment each connection of it is turned
// away keeps the queue full, and taking connections until it is empty would
// last as long as the crowd keeps that up. Those that came behind are left
// to the port's close; a stop whose time for this is over takes none.
TEST(HttpServerStop, TheQueueIsTurnedAwayAsItStoodWhenTheStopBegan) {
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listening, 64), 0);
  getsockname(listening, reinterpret_cast<sockaddr*>(&addr), &length);
  const int port = ntohs(addr.sin_port);
  constexpr size_t kQueued = 5;
  constexpr size_t kCrowdGivesUpAfter = 200;
  const auto in_an_hour = std::chrono::steady_clock::now() + std::chrono::hours(1);
  const auto over = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (const auto& [due, taken] : {std::pair{in_an_hour, kQueued}, std::pair{over, size_t{0}}}) {
    std::vector<int> clients;
    for (size_t n = 0; n < kQueued; ++n) clients.push_back(ConnectFrom("127.0.0.1", port));
    while (QueuedConnections(listening).value_or(kQueued) < kQueued) std::this_thread::yield();
    ASSERT_EQ(QueuedConnections(listening), kQueued);
    const size_t turned_away = TurnAwayQueued(listening, due, [&](int fd) {
      close(fd);
      if (clients.size() < kCrowdGivesUpAfter) clients.push_back(ConnectFrom("127.0.0.1", port));
    });
    EXPECT_EQ(turned_away, taken);
    // Those behind are left for the port's close.
    for (size_t left = 0; left < clients.size() - turned_away;) {
      const int fd = accept(listening, nullptr, nullptr);
      if (fd >= 0) {
        close(fd);
        ++left;
      }
    }
    for (const int client : clients) close(client);
  }
  close(listening);
}

// A handler that runs on past the stop's wait and its interruption is cut
// off: the stop says so and returns, and the code after it runs on. The
// server frees nothing the handler still uses: destroyed meanwhile, it waits
// for the handler to end, whose reply still goes out (the sanitizer build
// sees any use after free).
TEST(HttpServerStop, AHandlerThatOutlivesTheStopUsesNothingFreed) {
  HttpServerOptions options;
  options.stop_wait = std::chrono::seconds(0);
  options.stop_interrupt_wait = std::chrono::milliseconds(0);
  auto server = std::make_unique<HttpServer>(options);
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false, released = false, done = false;
  int interrupts = 0;
  server->SetHandler([&](HttpRequest& request, HttpReply& reply) {
    std::unique_lock<std::mutex> lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    reply.Write("late answer to " + request.Path());
    done = true;
  });
  server->SetStopInterrupt([&] { ++interrupts; });
  server->Bind("127.0.0.1", 0);
  server->Start();
  const int port = server->Port();
  std::string answer;
  std::thread client(
      [&] { answer = RawExchange(port, "GET /long HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return running; });
  }
  EXPECT_FALSE(server->Stop());
  EXPECT_FALSE(server->Stop()) << "a second stop says the same";
  EXPECT_EQ(interrupts, 1);
  std::thread releaser([&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  });
  server.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(done) << "the server went before its handler ended";
  }
  releaser.join();
  client.join();
  EXPECT_NE(answer.find("late answer to /long"), std::string::npos) << answer;
}

// Sends a keep-alive request and reads its whole reply; its status line.
std::string ServedOnce(int sock, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const size_t head_end = answer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const size_t at = answer.find("Content-Length: ");
      const size_t length = at != std::string::npos && at < head_end ? std::stoul(answer.substr(at + 16)) : 0;
      if (answer.size() >= head_end + 4 + length) break;
    }
    const ssize_t n = recv(sock, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer.substr(0, answer.find("\r\n"));
}

// Reads the status line of a reply ("" when the connection closed without one).
std::string StatusLine(int sock) {
  std::string answer;
  char buffer[256];
  while (answer.find("\r\n") == std::string::npos) {
    const ssize_t n = recv(sock, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(ServerFixture, AtTheAddressCapIdleConnectionsGiveWayAndBusyOnesDoNot) {
  HttpServerOptions options;
  options.max_connections_per_address = 3;
  options.door_wait = std::chrono::seconds(600);
  StartServer(options);
  std::atomic<int> heads{0};
  server_->SetEarlyGuard([&](const HttpRequest&, HttpReply&) {
    ++heads;
    return false;
  });
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  // Idle after a reply each, one after the other.
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(ConnectFrom("127.0.0.1", Port()));
    ASSERT_EQ(ServedOnce(idle.back(), "/"), "HTTP/1.1 200 OK");
  }
  // A client of the same address with a request to make is served; the
  // connection idle longest gave way for it: a request it still sends
  // waits for room, and comes in as the others end or fall idle.
  const int fourth = ConnectFrom("127.0.0.1", Port());
  ASSERT_GE(fourth, 0);
  send(fourth, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(StatusLine(fourth), "HTTP/1.1 200 OK");
  close(fourth);
  for (size_t i = 0; i < idle.size(); ++i) {
    send(idle[i], request.data(), request.size(), MSG_NOSIGNAL);
    const std::string status = StatusLine(idle[i]);
    EXPECT_EQ(status.substr(0, 12), "HTTP/1.1 200") << i;
    close(idle[i]);
  }

  // Connections receiving a body give way too, the one furthest behind
  // first. (From an address of its own, which the closes above cannot
  // still fill.)
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nab";
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(ConnectFrom("127.0.0.3", Port()));
    send(busy.back(), head.data(), head.size(), MSG_NOSIGNAL);
    // Its head is read before the next one comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heads.load() < 8 + i && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(heads.load(), 8 + i);
  }
  const int newcomer = ConnectFrom("127.0.0.3", Port());
  send(newcomer, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(StatusLine(newcomer), "HTTP/1.1 200 OK");
  close(newcomer);
  EXPECT_TRUE(ClosedWithoutReply(busy[0]));
  for (int sock : busy) close(sock);
}

// A client past his share of the workers is served by the idle ones while
// nobody else waits (the order when others wait is the lines' own).
TEST_F(ServerFixture, IdleWorkersServeOneClientPastHisShare) {
  HttpServerOptions options;
  options.worker_count = 3;
  options.requests_per_client_at_once = 2;
  server_ = std::make_unique<HttpServer>(options);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool released = false;
  server_->SetClientOf(
      [](const HttpRequest& request, bool) { return RequestClient{request.GetHeader("X-Client"), false}; });
  server_->SetHandler([&](HttpRequest& request, HttpReply& reply) {
    if (request.GetHeader("X-Client") == "busy") {
      std::unique_lock<std::mutex> lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    reply.Write("done");
  });
  server_->Bind("127.0.0.1", 0);
  server_->Start();
  const auto exchange = [&](const char* client) {
    return RawExchange(Port(), std::string("GET / HTTP/1.1\r\nHost: h\r\nX-Client: ") + client +
                                   "\r\nConnection: close\r\n\r\n");
  };
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i) busy.emplace_back([&] { exchange("busy"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return running == 3; });
    released = true;
    changed.notify_all();
  }
  for (std::thread& t : busy) t.join();
  const std::string other = exchange("other");
  EXPECT_EQ(other.substr(other.size() - 4), "done") << other;
}

// The work of a parked request (a password check) may end before the
// handler's run that parks it has; a stop that begins in between still
// has it answered, its reply or 503, and ends.
TEST_F(ServerFixture, ACheckThatEndsBeforeItsRequestParksIsAnsweredAtAStop) {
  std::thread stopper;
  respond_ = [&](HttpRequest& request, HttpReply& reply) {
    if (request.Resumed() != nullptr) {
      reply.Write("resumed");
      return;
    }
    auto token = std::make_shared<ParkedRequest>();
    token->Resume();
    // The stop closes parking, then the port: once no connection is taken
    // any more, this request is parked too late.
    stopper = std::thread([this] { server_->Stop(); });
    for (int probe; (probe = ConnectFrom("127.0.0.1", Port())) >= 0;) {
      close(probe);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reply.Park(token);
  };
  StartServer();
  const std::string answer = RawExchange(Port(), "GET /park HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  stopper.join();
  const bool replied = answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.1 503", 0) == 0;
  EXPECT_TRUE(replied) << answer;
}

// At the total cap a request that only waits in its line for a worker
// gives way to a newcomer of a less busy client: it is answered 503 with
// Retry-After.
TEST_F(ServerFixture, ARequestWaitingInItsLineGivesWayAtTheTotalCapWith503) {
  HttpServerOptions options;
  options.max_connections = 3;
  options.worker_count = 1;
  std::mutex mutex;
  std::condition_variable changed;
  bool blocking = false, released = false;
  int waiting_read = 0;
  server_ = std::make_unique<HttpServer>(options);
  server_->SetHandler([&](HttpRequest& request, HttpReply& reply) {
    if (request.Path() == "/block") {
      std::unique_lock<std::mutex> lock(mutex);
      blocking = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    reply.Write("answer " + request.Path());
  });
  server_->SetClientOf([&](const HttpRequest& request, bool head_only) {
    std::lock_guard<std::mutex> lock(mutex);
    if (request.Path() == "/waits" && !head_only) ++waiting_read;
    changed.notify_all();
    return RequestClient{request.PeerAddr(), false};
  });
  server_->Bind("127.0.0.1", 0);
  server_->Start();
  const auto answer_of = [](int sock) {
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
    close(sock);
    return answer;
  };
  const auto send_from = [&](const char* address, const char* path) {
    const int sock = ConnectFrom(address, Port());
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    return sock;
  };
  std::string blocked;
  std::thread first([&] { blocked = answer_of(send_from("127.0.0.1", "/block")); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return blocking; });
  }
  // Two requests of one client wait in its line, behind the one worker.
  const int waiting[2] = {send_from("127.0.0.2", "/waits"), send_from("127.0.0.2", "/waits")};
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waiting_read == 2; });
  }
  std::string newcomer;
  std::thread third([&] { newcomer = answer_of(send_from("127.0.0.3", "/new")); });
  // One of them gives way; the other is served once the worker is free.
  std::string answers[2];
  int answered = 0;
  std::vector<std::thread> readers;
  for (int i : {0, 1}) {
    readers.emplace_back([&, i] {
      std::string answer = answer_of(waiting[i]);
      std::lock_guard<std::mutex> lock(mutex);
      answers[i] = std::move(answer);
      ++answered;
      changed.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return answered >= 1; });
    released = true;
    changed.notify_all();
  }
  first.join();
  for (std::thread& reader : readers) reader.join();
  third.join();
  const std::string& gave_way = answers[0].rfind("HTTP/1.1 503", 0) == 0 ? answers[0] : answers[1];
  const std::string& served = &gave_way == &answers[0] ? answers[1] : answers[0];
  EXPECT_EQ(gave_way.rfind("HTTP/1.1 503", 0), 0u) << answers[0] << answers[1];
  EXPECT_NE(gave_way.find("Retry-After: "), std::string::npos) << gave_way;
  EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served;
  EXPECT_EQ(newcomer.rfind("HTTP/1.1 200", 0), 0u) << newcomer;
  EXPECT_EQ(blocked.rfind("HTTP/1.1 200", 0), 0u) << blocked;
}

// A server whose two connections from one address are both in a handler
// that waits until released: the address is at its cap with nothing that
// may give way.
class FullAddressFixture : public ServerFixture {
 protected:
  void StartFull(HttpServerOptions options) {
    options.max_connections_per_address = 2;
    server_ = std::make_unique<HttpServer>(options);
    server_->SetHandler([this](HttpRequest&, HttpReply& reply) {
      ++entered_;
      released_.wait();
      reply.Write("done");
    });
    server_->Bind("127.0.0.1", 0);
    server_->Start();
    for (int i = 0; i < 2; ++i) working_.push_back(Send());
    while (entered_.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int Send() {
    const int sock = ConnectFrom("127.0.0.4", Port());
    send(sock, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    return sock;
  }
  static std::string ReadToEnd(int sock) {
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = recv(sock, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(sock);
    return answer;
  }
  void ReleaseAndCheckTheWorking() {
    release_.set_value();
    for (int sock : working_) {
      EXPECT_EQ(StatusLine(sock), "HTTP/1.1 200 OK");
      close(sock);
    }
  }
  static inline const std::string kRequest = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  std::atomic<int> entered_{0};
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::vector<int> working_;
};

TEST_F(FullAddressFixture, TheNewcomerWaitsForRoomAndComesInWhenAConnectionEnds) {
  HttpServerOptions options;
  options.door_wait = std::chrono::minutes(10);
  StartFull(options);
  const int newcomer = Send();
  ReleaseAndCheckTheWorking();
  const std::string answer = ReadToEnd(newcomer);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST_F(FullAddressFixture, ANewcomerWhoseWaitIsOverOrForWhomTheDoorIsFullIsAnswered503) {
  for (const bool door_full : {false, true}) {
    SCOPED_TRACE(door_full ? "door full" : "wait over");
    HttpServerOptions options;
    options.door_wait = door_full ? std::chrono::minutes(10) : std::chrono::seconds(1);
    options.max_at_door_per_address = 1;
    entered_ = 0;
    release_ = std::promise<void>();
    released_ = release_.get_future().share();
    working_.clear();
    StartFull(options);
    // Of two newcomers one waits at the door; the other is answered first.
    std::vector<int> newcomers = {Send()};
    if (door_full) newcomers.push_back(Send());
    pollfd ready[2] = {};
    for (size_t i = 0; i < newcomers.size(); ++i) ready[i] = pollfd{newcomers[i], POLLIN, 0};
    ASSERT_GT(poll(ready, newcomers.size(), -1), 0);
    const size_t first = (ready[0].revents & POLLIN) ? 0 : 1;
    const std::string answer = ReadToEnd(newcomers[first]);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(answer.find("Retry-After: 2\r\n"), std::string::npos) << answer;
    ReleaseAndCheckTheWorking();
    if (door_full) {
      const std::string waited = ReadToEnd(newcomers[1 - first]);
      EXPECT_EQ(waited.rfind("HTTP/1.1 200", 0), 0u) << waited;
    }
    server_->Stop();
  }
}

TEST_F(ServerFixture, AHeadThatKeepsTricklingIsDroppedAtItsDeadline) {
  HttpServerOptions options;
  options.head_deadline = std::chrono::seconds(1);
  StartServer(options);
  const int sock = ConnectFrom("127.0.0.1", Port());
  send(sock, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
  // One header line every 200 ms: never idle, never complete.
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    const std::string line = "X-" + std::to_string(i) + ": 1\r\n";
    if (send(sock, line.data(), line.size(), MSG_NOSIGNAL) < 0) closed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char byte;
    const ssize_t n = recv(sock, &byte, 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
  }
  close(sock);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(handled_, 0);
}


}  // namespace
