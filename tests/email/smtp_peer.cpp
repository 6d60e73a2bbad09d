/*
 * Runs the Python mail server as a child process and makes the folders and certificates the tests
 * need. The child reports its port through one pipe and watches the other: when the parent closes
 * that one, it is meant to end. Messages come back as files, one folder per message and one file
 * per field, so reading them needs no talk with the child. The folder is a member and so is
 * removed only after the destructor has ended the child.
 */
#include "smtp_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

#ifndef SMTP_PEER_SCRIPT
#error "SMTP_PEER_SCRIPT must name smtp_peer.py"
#endif

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and tmpl then holds the real
  // name.
  std::string tmpl = (fs::temp_directory_path() / "plandoru_email_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

void Run(const std::string& cmd) {
  std::string full = cmd + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// Binary mode keeps the CRLF line ends that the tests compare. A file that cannot be opened reads
// as empty.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TestCertificates TestCertificates::Make(const std::string& folder) {
  TestCertificates c;
  const std::string d = folder;
  c.caFile = d + "ca.crt";
  c.serverCert = d + "server.crt";
  c.serverKey = d + "server.key";
  c.untrustedCert = d + "untrusted.crt";
  c.untrustedKey = d + "untrusted.key";
  // -nodes leaves the keys without a passphrase, so openssl does not stop to ask for one.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + c.caFile +
      " -days 2 -subj /CN=Plandoru-Test-CA -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign");
  Run("openssl req" + ec + " -keyout " + c.serverKey + " -out " + d + "server.csr" +
      " -subj /CN=127.0.0.1");
  {
    // The inner block closes the file, and so writes it out, before openssl reads it.
    std::ofstream ext(d + "server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
           "extendedKeyUsage=serverAuth\n";
  }
  Run("openssl x509 -req -in " + d + "server.csr -CA " + c.caFile + " -CAkey " + d +
      "ca.key -CAcreateserial -days 2 -extfile " + d + "server.ext -out " + c.serverCert);
  Run("openssl req -x509" + ec + " -keyout " + c.untrustedKey + " -out " + c.untrustedCert +
      " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
  return c;
}

SmtpPeer::SmtpPeer(const SmtpPeerOptions& o) {
  std::vector<std::string> args = {"/usr/bin/python3", SMTP_PEER_SCRIPT, "--outdir", dir_.path(),
                                   "--tls", o.tls};
  auto add = [&](const char* flag, const std::string& v) {
    if (!v.empty()) {
      args.push_back(flag);
      args.push_back(v);
    }
  };
  add("--cert", o.cert);
  add("--key", o.key);
  add("--user", o.user);
  add("--password", o.password);
  add("--refuse-rcpt", o.refuseRcpt);
  add("--refuse-data", o.refuseData);

  int in[2], out[2];
  // Close-on-exec keeps the spare pipe ends out of the server. If it held the write end of its own
  // stdin, it would never see that pipe close.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The server's own complaints (refused handshakes and the like) go to
    // a file beside the messages instead of the test's output.
    int err = open((dir_.path() + "peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the test
    // process; the parent then reads an empty line and throws.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this end open, the read loop below would never end if the child died
  // silently.
  close(out[1]);
  stdinFd_ = in[1];
  // The first line is "PORT <n>" once the server accepts connections.
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  // The destructor does not run when a constructor throws, so the child is stopped and collected
  // here.
  if (line.rfind("PORT ", 0) != 0) {
    close(stdinFd_);
    stdinFd_ = -1;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("SMTP peer did not start: " + line);
  }
  port_ = std::atoi(line.c_str() + 5);
}

SmtpPeer::~SmtpPeer() {
  // Closing the pipe asks the server to end. It gets 100 waits of 20 ms, about two seconds, before
  // it is killed.
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::vector<ReceivedMail> SmtpPeer::Messages() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    std::string n = e.path().filename().string();
    // Skips the log file in the same folder and any folder with ".tmp" in its name.
    if (e.is_directory() && n.rfind("msg", 0) == 0 && n.find(".tmp") == std::string::npos)
      names.push_back(n);
  }
  // A directory is listed in no fixed order; oldest first depends on folder names that sort by
  // arrival.
  std::sort(names.begin(), names.end());
  std::vector<ReceivedMail> out;
  for (const auto& n : names) {
    ReceivedMail m;
    for (const auto& f : fs::directory_iterator(fs::path(dir_.path()) / n))
      m[f.path().filename().string()] = ReadFile(f.path());
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<ReceivedMail> SmtpPeer::WaitForMessages(size_t n) const {
  // Generous: the sanitizer build on a busy machine is slow, and the wait
  // ends as soon as the messages are there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto m = Messages();
    // Running out of time is no error here: the caller gets what has arrived and has to check the
    // size.
    if (m.size() >= n || std::chrono::steady_clock::now() > deadline) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
