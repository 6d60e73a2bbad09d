#pragma once
// Our SMTP component, on libcurl: one call connects, authenticates, sends one
// message to one recipient and disconnects.
#include <atomic>
#include <string>

enum class TSmtpAuth { None = 0, Plain = 1, Login = 2, Ntlm = 3, CramMd5 = 4 };
enum class TSmtpEncryption { None = 0, Tls = 1, StartTls = 2 };

struct TSmtpResult {
  bool sent = false;          // the server accepted the message (final 250)
  bool connectError = false;  // failed before the message was handed over
  std::string errDesc;        // what went wrong
  std::string serverResponse; // the server's last reply line
};

class TSMTP {
 public:
  std::string ServerName;
  int PortNumber = 0;
  TSmtpAuth AuthMethod = TSmtpAuth::None;
  std::string UserName;
  std::string Password;
  TSmtpEncryption Encryption = TSmtpEncryption::None;
  // Certificate authorities to trust instead of the system's store; empty
  // means the system's store. The server's certificate and name are always
  // checked.
  std::string CaFile;
  long ConnectTimeoutSeconds = 30;
  long TotalTimeoutSeconds = 120;
  // When set and true, a send in progress gives up within about a second
  // (the service is stopping and must not wait for a slow server).
  const std::atomic<bool>* Cancel = nullptr;

  std::string FromAddr;  // "Name <addr>" or "addr"
  std::string ToAddr;    // "Name <addr>" or "addr"
  std::string Subject;
  std::string BodyText;

  TSMTP();
  ~TSMTP();
  TSMTP(const TSMTP&) = delete;
  TSMTP& operator=(const TSMTP&) = delete;

  TSmtpResult Send();
};

// The mapping of the settings' names; false for a name outside the list.
bool SmtpAuthFromName(const std::string& name, TSmtpAuth& out);
bool SmtpEncryptionFromName(const std::string& name, TSmtpEncryption& out);
