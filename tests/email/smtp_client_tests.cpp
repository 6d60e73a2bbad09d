// TSMTP against a real SMTP server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/clock.h"
#include "service/runtime/email/smtp_client.h"
#include "service/runtime/email/smtp_message.h"
#include "smtp_peer.h"

namespace {

// Sends mail with TSMTP to a server process on loopback and compares the client's result with what
// the server stored. A typical test starts a peer, lets Configure fill in a client that would
// succeed, changes the fields in question, calls Send and reads the peer's messages. The
// certificates are made once and shared through static pointers, which Configure reads, so it can
// be used only while the suite is set up. Two tests use a listener that never answers to check the
// time limit and cancelling, and the last ones check setting names and address texts without a
// connection.
class SmtpClientTest : public ::testing::Test {
 protected:
  // Making the certificates means running openssl several times, hence once per suite. The folder
  // has to come first because the files are written into it.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    certs_ = new TestCertificates(TestCertificates::Make(dir_->path()));
  }
  // Deleting the folder object removes the files; certs_ holds only their paths.
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }

  // Call this before setting a test's own values, as it overwrites them. Encryption and login are
  // left at the client's defaults, and CaFile matters only once TLS is switched on.
  static TSMTP& Configure(TSMTP& s, const SmtpPeer& peer) {
    s.ServerName = "127.0.0.1";
    s.PortNumber = peer.port();
    s.FromAddr = "Plandoru <noreply@plandoru.test>";
    s.ToAddr = "Bob Builder <bob@plandoru.test>";
    s.Subject = "Timesheet";
    s.BodyText = "Hello Bob.\r\n";
    s.CaFile = certs_->caFile;
    s.ConnectTimeoutSeconds = 10;
    s.TotalTimeoutSeconds = 20;
    return s;
  }

  static TempDir* dir_;
  static TestCertificates* certs_;
};
TempDir* SmtpClientTest::dir_ = nullptr;
TestCertificates* SmtpClientTest::certs_ = nullptr;

TEST_F(SmtpClientTest, DeliversSenderRecipientSubjectAndBody) {
  // Fixes the day in the Date header. The check below stops after the year, so time and zone do
  // not matter.
  ScopedTestClock clock(EncodeDateTime(2026, 12, 14, 12, 0, 0));
  SmtpPeer peer;
  TSMTP s;
  Configure(s, peer);
  s.ToAddr = "Jürgen Groß <juergen@plandoru.test>";
  s.Subject = "Stundenzettel für Woche 2026-12-07 – bitte ausfüllen, danke schön!";
  // A line with a lone dot, a long line and non-ASCII text.
  s.BodyText = "Dear Jürgen,\r\n.\r\n" + std::string(1500, 'x') + "\r\nhttp://h:9980/?a=1&b=2\r\n";
  TSmtpResult r = s.Send();
  ASSERT_TRUE(r.sent) << r.errDesc << " / " << r.serverResponse;
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  auto& m = mails[0];
  // The envelope carries the bare address, while the From header keeps the display name.
  EXPECT_EQ(m["mail_from"], "noreply@plandoru.test");
  EXPECT_EQ(m["rcpt_tos"], "juergen@plandoru.test");
  EXPECT_EQ(m["from"], "Plandoru <noreply@plandoru.test>");
  EXPECT_EQ(m["to"], "Jürgen Groß <juergen@plandoru.test>");
  EXPECT_EQ(m["subject"], s.Subject);
  EXPECT_EQ(m["body"], s.BodyText);
  EXPECT_EQ(m["tls"], "0");
  EXPECT_NE(m["raw"].find("Date: Mon, 14 Dec 2026 "), std::string::npos) << m["raw"];
}

TEST_F(SmtpClientTest, ControlCharactersCannotAddHeadersOrRecipients) {
  SmtpPeer peer;
  TSMTP s;
  Configure(s, peer);
  s.Subject = "Hello\r\nBcc: evil@attacker.test\r\n\r\nInjected body";
  s.ToAddr = "Bob \"The\" Builder <bob@plandoru.test>";
  TSmtpResult r = s.Send();
  ASSERT_TRUE(r.sent) << r.errDesc;
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  auto& m = mails[0];
  EXPECT_EQ(m["rcpt_tos"], "bob@plandoru.test");
  // The exact list, in order, shows that the line breaks in the subject produced no further
  // header.
  EXPECT_EQ(m["header_names"],
            "Date\nFrom\nTo\nSubject\nMessage-ID\nMIME-Version\nContent-Type\n"
            "Content-Transfer-Encoding");
  // Each CR and each LF becomes one space: two after "Hello", four before "Injected".
  EXPECT_EQ(m["subject"], "Hello  Bcc: evil@attacker.test    Injected body");
  EXPECT_EQ(m["body"], s.BodyText);
  // The leading line break is part of the search because "Bcc:" may rightly occur inside the
  // subject's own text.
  EXPECT_EQ(m["raw"].find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(m["to"], "\"Bob \\\"The\\\" Builder\" <bob@plandoru.test>");
}

TEST_F(SmtpClientTest, AddressesThatCouldInjectCommandsAreRefusedBeforeConnecting) {
  SmtpPeer peer;
  // Covers line breaks in address and name, two addresses, a space inside the address, an empty
  // address and a text without an @. None may be repaired and sent; they all end in the same
  // error.
  const char* bad[] = {"bob@plandoru.test\r\nRCPT TO:<evil@attacker.test>",
                       "Bob <bob@plandoru.test>\r\nBcc: evil@attacker.test",
                       "Bob\r\nCc: evil@attacker.test\n <bob@plandoru.test>",
                       "Bob <evil@attacker.test> <bob@plandoru.test>",
                       "Bob <bob@plan doru.test>", "Bob <>", "nobody", "a@b, c@d"};
  for (const char* to : bad) {
    TSMTP s;
    Configure(s, peer);
    s.ToAddr = to;
    TSmtpResult r = s.Send();
    EXPECT_FALSE(r.sent) << to;
    EXPECT_EQ(r.errDesc, "Invalid recipient address") << to;
  }
  EXPECT_TRUE(peer.Messages().empty());
}

TEST_F(SmtpClientTest, ServerRefusalsAreFailedSends) {
  // An empty text means that the server accepts that step. The first case is refused at the
  // recipient, the other two only after the message data.
  struct Case {
    const char* rcpt;
    const char* data;
    const char* code;
  } cases[] = {
      {"550 No such user", "", "550"},
      {"", "451 Greylisted, try later", "451"},
      {"", "554 Rejected as spam", "554"},
  };
  for (const auto& c : cases) {
    SmtpPeerOptions o;
    o.refuseRcpt = c.rcpt;
    o.refuseData = c.data;
    SmtpPeer peer(o);
    TSMTP s;
    Configure(s, peer);
    TSmtpResult r = s.Send();
    EXPECT_FALSE(r.sent) << c.code;
    // A server that answers with a refusal was reached, so this must not be reported as a
    // connection error.
    EXPECT_FALSE(r.connectError) << c.code;
    EXPECT_NE(r.serverResponse.find(c.code), std::string::npos) << r.serverResponse;
    EXPECT_FALSE(r.errDesc.empty());
  }
}

TEST_F(SmtpClientTest, TlsModesVerifyTheServerCertificate) {
  struct Case {
    const char* name;
    const char* serverTls;
    bool trustedCert;
    TSmtpEncryption enc;
    bool sent;
  } cases[] = {
      {"STARTTLS, trusted", "starttls", true, TSmtpEncryption::StartTls, true},
      {"implicit TLS, trusted", "implicit", true, TSmtpEncryption::Tls, true},
      {"STARTTLS, untrusted", "starttls", false, TSmtpEncryption::StartTls, false},
      {"implicit TLS, untrusted", "implicit", false, TSmtpEncryption::Tls, false},
      {"STARTTLS asked, server offers none", "none", true, TSmtpEncryption::StartTls, false},
  };
  for (const auto& c : cases) {
    SmtpPeerOptions o;
    o.tls = c.serverTls;
    o.cert = c.trustedCert ? certs_->serverCert : certs_->untrustedCert;
    o.key = c.trustedCert ? certs_->serverKey : certs_->untrustedKey;
    // The peer leaves empty options off its command line, so it starts without a certificate.
    if (o.tls == "none") o.cert = o.key = "";
    SmtpPeer peer(o);
    TSMTP s;
    Configure(s, peer);
    s.Encryption = c.enc;
    TSmtpResult r = s.Send();
    EXPECT_EQ(r.sent, c.sent) << c.name << ": " << r.errDesc;
    // Read without waiting: this relies on the peer having stored a message by the time it
    // acknowledges it.
    auto mails = peer.Messages();
    if (c.sent) {
      ASSERT_EQ(mails.size(), 1u) << c.name;
      EXPECT_EQ(mails[0]["tls"], "1") << c.name;
    } else {
      // Also holds for the server that offers no STARTTLS: the client must give up instead of
      // sending in plain text.
      EXPECT_TRUE(r.connectError) << c.name;
      EXPECT_TRUE(mails.empty()) << c.name;
    }
  }
}

TEST_F(SmtpClientTest, AuthenticatesWithUserAndPassword) {
  // The password holds a colon, a space and a non-ASCII letter, so it arrives whole only if the
  // client neither splits nor converts it.
  struct Case {
    const char* name;
    const char* tls;
    TSmtpEncryption enc;
    TSmtpAuth auth;
    const char* password;
    bool sent;
  } cases[] = {
      {"PLAIN over STARTTLS", "starttls", TSmtpEncryption::StartTls, TSmtpAuth::Plain, "s3cr:et ü", true},
      {"LOGIN over implicit TLS", "implicit", TSmtpEncryption::Tls, TSmtpAuth::Login, "s3cr:et ü", true},
      {"PLAIN without TLS", "none", TSmtpEncryption::None, TSmtpAuth::Plain, "s3cr:et ü", true},
      {"wrong password", "starttls", TSmtpEncryption::StartTls, TSmtpAuth::Plain, "wrong", false},
      {"no authentication", "starttls", TSmtpEncryption::StartTls, TSmtpAuth::None, "", false},
  };
  for (const auto& c : cases) {
    SmtpPeerOptions o;
    o.tls = c.tls;
    if (o.tls != "none") {
      o.cert = certs_->serverCert;
      o.key = certs_->serverKey;
    }
    // The peer demands this login in each case; the case's own password goes only to the client.
    // That is why the row without authentication expects a failed send.
    o.user = "mailer";
    o.password = "s3cr:et ü";
    SmtpPeer peer(o);
    TSMTP s;
    Configure(s, peer);
    s.Encryption = c.enc;
    s.AuthMethod = c.auth;
    s.UserName = "mailer";
    s.Password = c.password;
    TSmtpResult r = s.Send();
    EXPECT_EQ(r.sent, c.sent) << c.name << ": " << r.errDesc << " / " << r.serverResponse;
    auto mails = peer.Messages();
    if (c.sent) {
      ASSERT_EQ(mails.size(), 1u) << c.name;
      EXPECT_EQ(mails[0]["authenticated"], "1") << c.name;
    } else {
      EXPECT_TRUE(mails.empty()) << c.name;
    }
  }
}

// A server that takes connections (the kernel does) but never greets.
class SilentServer {
 public:
  // The port is left at 0, so the system picks a free one. Nothing calls accept: the connection
  // completes in the listen queue and the client then waits for a greeting that never comes.
  SilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof a;
    // Reads back the port the system chose, in network byte order.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  // A copy would close the same descriptor a second time.
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // A client for it with plain addresses.
  void Configure(TSMTP& s) const {
    s.ServerName = "127.0.0.1";
    s.PortNumber = port_;
    s.FromAddr = "noreply@plandoru.test";
    s.ToAddr = "bob@plandoru.test";
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(SmtpClientTest, ASilentServerIsGivenUpAfterTheTimeLimit) {
  SilentServer server;
  TSMTP s;
  server.Configure(s);
  s.TotalTimeoutSeconds = 1;
  auto start = std::chrono::steady_clock::now();
  TSmtpResult r = s.Send();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.sent);
  // The limit is one second; the wide margin allows for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(SmtpClientTest, ASendInProgressGivesUpWhenCancelled) {
  SilentServer server;
  TSMTP s;
  server.Configure(s);
  s.TotalTimeoutSeconds = 60;
  std::atomic<bool> cancel{false};
  // Send looks at the flag while another thread sets it, so it has to be atomic and outlive the
  // call.
  s.Cancel = &cancel;
  // The delay gives Send time to connect and wait, so that a send in progress is cancelled.
  std::thread stopper([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  TSmtpResult r = s.Send();
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the checks, since destroying a thread that is still joinable ends the program.
  stopper.join();
  EXPECT_FALSE(r.sent);
  // Far below the time limit: the service's stop does not wait for it.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// The spelling has to match exactly: "StartTLS" is known but "STARTTLS" is not. "None" is a name
// of its own, and an empty text does not stand for it.
TEST(SmtpSettingNames, MapExactlyAndCaseSensitively) {
  TSmtpAuth a;
  EXPECT_TRUE(SmtpAuthFromName("CRAM-MD5", a));
  EXPECT_EQ(a, TSmtpAuth::CramMd5);
  EXPECT_TRUE(SmtpAuthFromName("None", a));
  EXPECT_EQ(a, TSmtpAuth::None);
  EXPECT_FALSE(SmtpAuthFromName("plain", a));
  EXPECT_FALSE(SmtpAuthFromName("", a));
  TSmtpEncryption e;
  EXPECT_TRUE(SmtpEncryptionFromName("StartTLS", e));
  EXPECT_EQ(e, TSmtpEncryption::StartTls);
  EXPECT_TRUE(SmtpEncryptionFromName("TLS", e));
  EXPECT_EQ(e, TSmtpEncryption::Tls);
  EXPECT_FALSE(SmtpEncryptionFromName("STARTTLS", e));
}

// A name with special characters is put in quotes, with a backslash before each quote and
// backslash inside, so Back\slash becomes Back\\slash. An empty name leaves just the address in
// angle brackets.
TEST(MailAddressText, ReadsBackWithTheSameNameWhateverItHolds) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"User 1", "User 1 <u@plandoru.test>"},
      {"Smith <Boss>", "\"Smith <Boss>\" <u@plandoru.test>"},
      {"\"Q\"", "\"\\\"Q\\\"\" <u@plandoru.test>"},
      {"Back\\slash, Jr.", "\"Back\\\\slash, Jr.\" <u@plandoru.test>"},
      {"", "<u@plandoru.test>"},
  };
  for (const auto& c : cases) {
    const std::string text = MailAddressText(c.name, "u@plandoru.test");
    EXPECT_EQ(text, c.text);
    auto parsed = ParseMailAddress(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->address, "u@plandoru.test");
  }
  // A control character still makes the address unusable.
  EXPECT_FALSE(ParseMailAddress(MailAddressText("Broken\r\nBcc: x@plandoru.test", "u@plandoru.test")));
  // An unquoted name keeps its old reading.
  EXPECT_EQ(ParseMailAddress("\"Anna\" <a@plandoru.test>")->name, "Anna");
}

}  // namespace
