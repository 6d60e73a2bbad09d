#pragma once
// Test support: the loopback SMTP server (smtp_peer.py under Debian's
// /usr/bin/python3), a private temporary folder and a test certificate
// authority made with the openssl command.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// A fresh private folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }  // ends with "/"
 private:
  std::string path_;
};

// A CA, a server certificate for 127.0.0.1 signed by it, and a second,
// self-signed server certificate that nothing trusts.
struct TestCertificates {
  std::string caFile;
  std::string serverCert, serverKey;
  std::string untrustedCert, untrustedKey;
  // Makes them below the folder; throws std::runtime_error on failure.
  static TestCertificates Make(const std::string& folder);
};

struct SmtpPeerOptions {
  std::string tls = "none";  // none, starttls, implicit
  std::string cert, key;
  std::string user, password;
  std::string refuseRcpt;  // e.g. "550 No such user"
  std::string refuseData;  // e.g. "451 Try later"
};

// One received message: file name (field) to content.
using ReceivedMail = std::map<std::string, std::string>;

class SmtpPeer {
 public:
  explicit SmtpPeer(const SmtpPeerOptions& options = {});
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int port() const { return port_; }
  // The messages received so far, oldest first.
  std::vector<ReceivedMail> Messages() const;
  // Waits (up to a few seconds) until at least n messages arrived.
  std::vector<ReceivedMail> WaitForMessages(size_t n) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};
