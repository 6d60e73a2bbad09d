/*
 * Sends one e-mail per call over a fresh libcurl handle. Send checks the TSMTP fields first, so a
 * bad server name, port or address ends the call before a connection is opened. It then builds the
 * URL, the envelope and the whole message text and runs one blocking transfer, during which
 * libcurl calls back to fetch the text, hand over reply lines and ask whether to give up. Failures
 * come back in TSmtpResult, where connectError separates those of settings, connection and login
 * from the others.
 */
#include "smtp_client.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "service/runtime/email/smtp_message.h"

namespace {

// The global set-up is not thread-safe in every libcurl build, so simultaneous first constructions
// of TSMTP wait here until one of them has done it.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name, an IPv4 address or an IPv6 literal; nothing that could change
// what the URL means.
bool ValidServerName(const std::string& s) {
  // 253 characters is the longest host name DNS allows in text form.
  if (s.empty() || s.size() > 253) return false;
  bool ipv6 = s.find(':') != std::string::npos;
  for (unsigned char c : s) {
    // With '@' let through, "a@b" would be read in the URL as user a on host b; '/', '?' and '#'
    // would end the host part early.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || (ipv6 && c == ':');
    if (!ok) return false;
  }
  return true;
}

// Borrows the message, which must stay alive and unchanged during the transfer; pos counts the
// bytes already handed out.
struct Upload {
  const std::string* data;
  size_t pos = 0;
};

size_t ReadUpload(char* buf, size_t size, size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  size_t room = size * n;
  size_t left = up->data->size() - up->pos;
  // With room for 65536 bytes, a message of 100000 goes out as 65536, then 34464; the next call
  // returns 0, which libcurl takes as the end.
  size_t k = left < room ? left : room;
  std::memcpy(buf, up->data->data() + up->pos, k);
  up->pos += k;
  return k;
}

struct Replies {
  std::string last;       // the server's last reply line
  std::string lastError;  // its last 4xx or 5xx line (the QUIT reply follows it)
};

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // Only received protocol lines are kept, so the login commands sent never reach the result.
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* replies = static_cast<Replies*>(user);
  // The data has no terminating zero; its length comes from size alone.
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return 0;
  replies->last = line;
  if (line[0] == '4' || line[0] == '5') replies->lastError = line;
  return 0;
}

// Login counts as well, as it precedes the envelope and the message. A code that does not show how
// far the transfer got, such as a timeout, gives false.
bool IsConnectStage(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_LOGIN_DENIED:
    case CURLE_URL_MALFORMAT:
      return true;
    default:
      return false;
  }
}

// libcurl calls it about once a second, also while it waits for the server.
int CancelCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  // A nonzero return makes libcurl abort the transfer with an error code.
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

// libcurl does not copy the recipient list, so it has to stay allocated until the transfer is
// over.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
};

struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

// The match is exact, case included: "PLAIN" is found, "plain" is not, and then out keeps its
// value.
bool SmtpAuthFromName(const std::string& name, TSmtpAuth& out) {
  static const struct { const char* name; TSmtpAuth auth; } kTable[] = {
      {"None", TSmtpAuth::None}, {"PLAIN", TSmtpAuth::Plain}, {"LOGIN", TSmtpAuth::Login},
      {"NTLM", TSmtpAuth::Ntlm}, {"CRAM-MD5", TSmtpAuth::CramMd5}};
  for (const auto& e : kTable)
    if (name == e.name) {
      out = e.auth;
      return true;
    }
  return false;
}

bool SmtpEncryptionFromName(const std::string& name, TSmtpEncryption& out) {
  static const struct { const char* name; TSmtpEncryption enc; } kTable[] = {
      {"None", TSmtpEncryption::None}, {"TLS", TSmtpEncryption::Tls},
      {"StartTLS", TSmtpEncryption::StartTls}};
  for (const auto& e : kTable)
    if (name == e.name) {
      out = e.enc;
      return true;
    }
  return false;
}

TSMTP::TSMTP() { GlobalInitOnce(); }
TSMTP::~TSMTP() = default;

TSmtpResult TSMTP::Send() {
  TSmtpResult r;
  // Set up front so that each early return below reports a failure before the message was handed
  // over.
  r.connectError = true;
  if (!ValidServerName(ServerName)) {
    r.errDesc = "Invalid server name";
    return r;
  }
  if (PortNumber <= 0 || PortNumber > 65535) {
    r.errDesc = "Invalid port";
    return r;
  }
  auto from = ParseMailAddress(FromAddr);
  if (!from) {
    r.errDesc = "Invalid sender address";
    return r;
  }
  auto to = ParseMailAddress(ToAddr);
  if (!to) {
    r.errDesc = "Invalid recipient address";
    return r;
  }
  CurlHandle curl;
  if (!curl.h) {
    r.errDesc = "Cannot create the SMTP session";
    return r;
  }
  CURL* h = curl.h;
  // The brackets keep an IPv6 address apart from the port: "::1" and 587 give "[::1]:587".
  std::string host = ServerName.find(':') != std::string::npos ? "[" + ServerName + "]" : ServerName;
  // smtps encrypts from the first byte; StartTls begins as plain smtp and is upgraded through
  // CURLOPT_USE_SSL below.
  std::string url = std::string(Encryption == TSmtpEncryption::Tls ? "smtps://" : "smtp://") +
                    host + ":" + std::to_string(PortNumber);
  std::string message = BuildMailMessage(*from, *to, Subject, BodyText,
                                         static_cast<long long>(AppUnixTime()));
  Upload upload{&message};
  std::string mailFrom = "<" + from->address + ">";
  CurlList rcpt;
  rcpt.list = curl_slist_append(nullptr, ("<" + to->address + ">").c_str());
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
  // This limit includes connecting: with the default 120 seconds, a connect that took 20 leaves
  // 100.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, TotalTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (Cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CancelCheck);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, Cancel);
    // Progress calls are off by default; without this CancelCheck would not run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  // Plain SMTP stays plain; StartTLS must upgrade or fail, never fall back.
  curl_easy_setopt(h, CURLOPT_USE_SSL,
                   Encryption == TSmtpEncryption::StartTls ? static_cast<long>(CURLUSESSL_ALL)
                                                           : static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, CaFile.c_str());
  // Indexed by the value of TSmtpAuth, so the order must follow the enum: Login is 2 and picks
  // "AUTH=LOGIN".
  static const char* const kLoginOptions[] = {nullptr, "AUTH=PLAIN", "AUTH=LOGIN", "AUTH=NTLM",
                                              "AUTH=CRAM-MD5"};
  if (AuthMethod != TSmtpAuth::None) {
    curl_easy_setopt(h, CURLOPT_USERNAME, UserName.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, kLoginOptions[static_cast<int>(AuthMethod)]);
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.list);
  // Without upload mode libcurl would send an SMTP command instead of a mail.
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Debug);
  Replies replies;
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &replies);
  // Debug is called only in verbose mode, and serverResponse is filled from what it gathers.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

  CURLcode rc = curl_easy_perform(h);
  // Stays 0 when no reply arrived, which fails the 2xx test below.
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  r.serverResponse = replies.lastError.empty() ? replies.last : replies.lastError;
  // Success means the server took the message with its final 2xx reply; any
  // refusal, temporary or permanent, leaves it unsent.
  if (rc == CURLE_OK && code >= 200 && code < 300) {
    r.sent = true;
    r.connectError = false;
    return r;
  }
  r.connectError = IsConnectStage(rc);
  // libcurl does not fill the buffer for every failure; the general text for the code stands in
  // then.
  r.errDesc = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_OK) r.errDesc = "Unexpected server reply " + std::to_string(code);
  return r;
}
