// The e-mail queue service: TEmailSys, TEmailing::QueueEmail, ServiceQueue,
// SendOne and SendSmtp against a real SMTP server on loopback.
#include <gtest/gtest.h>

#include <cmath>

#include "common/salted_encryption.h"
#include "common/text.h"
#include "email_test_support.h"
#include "service/db/result_codes.h"
#include "service/runtime/email/emailing.h"

namespace {

// A TDateTime counts days, so a minute is 1/1440 of one: 570 * kMinute is 0.3958..., which is 9:30
// as a time of day.
constexpr double kMinute = 1.0 / (24 * 60);

EmailObj Mail(const std::string& to, const std::string& subject, const std::string& body = "Body") {
  EmailObj e;
  e.addressees = to;
  e.subject = subject;
  e.content = body;
  e.date = AppNow();
  return e;
}

class QueueTest : public EmailDbTest {
 protected:
  // Writes the whole set of plain settings, so a test that wants another value for one of them
  // must save it after this call; saved before, it would be overwritten with "None" or the peer's
  // port.
  void UsePeer(const SmtpPeer& peer) {
    SaveSettings({{"EmailServerIP", "127.0.0.1"},
                  {"EmailPort", std::to_string(peer.port())},
                  {"EmailAuth", "None"},
                  {"EmailEncryption", "None"},
                  {"SenderEmail", "Plandoru <noreply@plandoru.test>"}});
  }
  // The result borrows the fixture's connection and config as raw pointers. SetUp replaces the
  // connection, so a test that calls SetUp again has to make a new one afterwards. Changes to
  // config.NoEmail still reach an existing one through the pointer.
  std::unique_ptr<TEmailing> MakeEmailing() {
    auto e = std::make_unique<TEmailing>(connection.get(), log.Callback());
    e->config = &config;
    return e;
  }
  // Reads the table through the service's own listing, so the order compared in the tests is the
  // order in which a run takes the mails.
  std::vector<std::string> QueuedSubjects() {
    EmailList list;
    connection->ListEmailQueue(list);
    std::vector<std::string> s;
    for (auto& e : list.items) s.push_back(e.subject);
    return s;
  }
};

// The turn to the next day hangs on the send time itself, not on the two seconds added to it: at
// 9:30:00 the answer is still today 9:30:02, but at 9:30:01 it is already tomorrow, though today's
// 9:30:02 is yet to come. The calculation needs neither a connection nor a log, hence the null
// pointers.
TEST(NextReminderTime, IsTwoSecondsAfterTheSendTimeTodayOrTomorrow) {
  TEmailing emailing(nullptr, nullptr);
  const TDateTime day = EncodeDate(2026, 12, 14);
  struct Case {
    int sendMinutes;
    TDateTime moment;
    TDateTime expected;
  } cases[] = {
      {570, day + EncodeTime(8, 0, 0), day + EncodeTime(9, 30, 2)},
      {570, day + EncodeTime(9, 30, 0), day + EncodeTime(9, 30, 2)},
      {570, day + EncodeTime(9, 30, 1), day + 1 + EncodeTime(9, 30, 2)},
      {570, day + EncodeTime(23, 59, 59), day + 1 + EncodeTime(9, 30, 2)},
      {0, day + EncodeTime(14, 0, 0), day + 1 + EncodeTime(0, 0, 2)},
  };
  // The tolerance of 1e-8 days is just under a millisecond, so an answer that is one second off
  // (about 1.16e-5 days) fails while floating point rounding passes.
  for (const auto& c : cases) {
    emailing.sendTime = c.sendMinutes * kMinute;
    EXPECT_NEAR(emailing.NextReminderTime(c.moment), c.expected, 1e-8) << c.sendMinutes;
  }
}

TEST_F(QueueTest, QueuedMailArrivesWithTheStoredTlsAndLoginSettings) {
  TempDir certDir;
  TestCertificates certs = TestCertificates::Make(certDir.path());
  SmtpPeerOptions o;
  o.tls = "starttls";
  o.cert = certs.serverCert;
  o.key = certs.serverKey;
  o.user = "mailer";
  o.password = "Pässword 1";
  SmtpPeer peer(o);
  UsePeer(peer);
  // Replaces the "None" values that UsePeer has just saved. The password is stored encrypted, so
  // the login only succeeds if the send decrypts it, and its non-ASCII letter has to survive that
  // trip. The CA file lets the client check the peer's test certificate.
  SaveSettings({{"EmailEncryption", "StartTLS"},
                {"EmailAuth", "LOGIN"},
                {"EmailUsr", "mailer"},
                {"EmailPwd", SaltAndEncrypt("Pässword 1")},
                {"EmailCaFile", certs.caFile}});
  auto emailing = MakeEmailing();
  ASSERT_EQ(emailing->QueueEmail(Mail("Anna Smith <anna@plandoru.test>", "Your week", "Line 1\r\nLine 2\r\n")), 0);
  EXPECT_TRUE(EmailSys.pending);
  EXPECT_EQ(emailing->ServiceQueue(), 0) << log.All();
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u) << log.All();
  // The envelope carries the bare addresses, while the To header below keeps the display name as
  // it was queued.
  EXPECT_EQ(mails[0]["mail_from"], "noreply@plandoru.test");
  EXPECT_EQ(mails[0]["rcpt_tos"], "anna@plandoru.test");
  EXPECT_EQ(mails[0]["to"], "Anna Smith <anna@plandoru.test>");
  EXPECT_EQ(mails[0]["subject"], "Your week");
  EXPECT_EQ(mails[0]["body"], "Line 1\r\nLine 2\r\n");
  EXPECT_EQ(mails[0]["authenticated"], "1");
  EXPECT_EQ(mails[0]["tls"], "1");
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_FALSE(EmailSys.pending);
  EXPECT_FALSE(log.Contains("Pässword")) << "the password never reaches the log";
}

// Both rounds fail a send, then mend the server and try again one second before the rest ends.
// They differ only in what lifts the rest: the clock passing fifteen minutes, or the send-now flag
// while the clock stands still.
TEST_F(QueueTest, ARefusingServerKeepsTheQueueAndItRestsFifteenMinutesUnlessSendNow) {
  for (bool sendNow : {false, true}) {
    SCOPED_TRACE(sendNow ? "send now" : "after the rest");
    SetUp();
    const TDateTime start = EncodeDateTime(2026, 12, 14, 10, 0, 0);
    ScopedTestClock clock(start);
    SmtpPeerOptions refusing;
    refusing.refuseRcpt = "550 5.1.1 No such user";
    SmtpPeer bad(refusing);
    SmtpPeer good;
    UsePeer(bad);
    auto emailing = MakeEmailing();
    for (const char* s : {"one", "two", "three"})
      ASSERT_EQ(emailing->QueueEmail(Mail("Bob <bob@plandoru.test>", s)), 0);

    // A failed send does not show in the return value, which is 0 here too; the failure is seen in
    // EmailSys, in the log and in the mails that stay queued.
    EXPECT_EQ(emailing->ServiceQueue(), 0);
    EXPECT_EQ(QueuedSubjects(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(EmailSys.lastSendFailed);
    EXPECT_NEAR(EmailSys.failureTime, start, 1e-8);
    EXPECT_TRUE(EmailSys.pending);
    // Contains accepts levels up to the one given, so passing LOG_ERROR makes the test fail if the
    // text was logged only at a less severe level.
    EXPECT_TRUE(log.Contains("Send error: ", LOG_ERROR));
    EXPECT_TRUE(log.Contains("550 5.1.1 No such user", LOG_ERROR));

    // The server is mended, but the queue rests.
    UsePeer(good);
    // 14 * 60 + 59 is 899 seconds, one short of the 900 of the rest. The two seconds added further
    // down make 901, just past it.
    clock.AdvanceSeconds(14 * 60 + 59);
    EXPECT_EQ(emailing->ServiceQueue(), 0);
    EXPECT_TRUE(good.Messages().empty());
    EXPECT_EQ(QueueCount(), 3);

    if (sendNow)
      SetEmailSendNow();
    else
      clock.AdvanceSeconds(2);
    // The same TEmailing object now delivers to the other peer, so the settings must be read again
    // for a run and not kept from the first one.
    EXPECT_EQ(emailing->ServiceQueue(), 0);
    auto mails = good.WaitForMessages(3);
    ASSERT_EQ(mails.size(), 3u) << log.All();
    EXPECT_EQ(mails[0]["subject"], "one");
    EXPECT_EQ(mails[2]["subject"], "three");
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_FALSE(EmailSys.lastSendFailed);
    EXPECT_FALSE(EmailSys.sendNow);
    EXPECT_FALSE(EmailSys.pending);
  }
}

TEST_F(QueueTest, ARunStopsAtTheFirstFailedSendAndDeletesOnlyWhatWasSent) {
  SmtpPeer peer;
  UsePeer(peer);
  auto emailing = MakeEmailing();
  ASSERT_EQ(emailing->QueueEmail(Mail("Bob <bob@plandoru.test>", "first")), 0);
  // Written straight into the table (as by a version that queued without
  // checking the address): the run still stops at its failed send.
  ASSERT_EQ(connection->InsertQueuedEmail(Mail("Bad <bad@no such host>", "second")), 0);
  // This mail is valid, and would be delivered if the run skipped the bad one and went on; that it
  // stays queued shows the run stopped.
  ASSERT_EQ(emailing->QueueEmail(Mail("Carl <carl@plandoru.test>", "third")), 0);
  emailing->ServiceQueue();
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["subject"], "first");
  EXPECT_EQ(QueuedSubjects(), (std::vector<std::string>{"second", "third"}));
  EXPECT_TRUE(EmailSys.pending);
  EXPECT_TRUE(EmailSys.lastSendFailed);
  EXPECT_TRUE(log.Contains("Invalid recipient address", LOG_ERROR));
}

TEST_F(QueueTest, AnAddressThatCanNeverBeSentIsRefusedAndHoldsNothingBack) {
  SmtpPeer peer;
  UsePeer(peer);
  auto emailing = MakeEmailing();
  // Among the refused forms are a display name with unquoted angle brackets, an address without
  // its closing bracket and two addresses in one field. One of these in the table would fail at
  // each run and hold up the mails behind it.
  for (const char* bad : {"Bad <bad@no such host>", "Smith <Boss> <smith@plandoru.test>", "nobody", "Anna <>",
                          "Bob <bob@plandoru.test", "a@plandoru.test, b@plandoru.test", ""}) {
    EXPECT_EQ(emailing->QueueEmail(Mail(bad, "never")), ResultCode::OtherError) << bad;
    EXPECT_TRUE(log.Contains("Email not queued", LOG_ERROR)) << bad;
  }
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_FALSE(EmailSys.pending);
  // The same name as in the refused list, but quoted: the brackets are then part of the name, and
  // the address is accepted.
  ASSERT_EQ(emailing->QueueEmail(Mail("\"Smith <Boss>\" <smith@plandoru.test>", "quoted")), 0);
  ASSERT_EQ(emailing->QueueEmail(Mail("Carl <carl@plandoru.test>", "later")), 0);
  emailing->ServiceQueue();
  auto mails = peer.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u) << log.All();
  EXPECT_EQ(mails[0]["to"], "\"Smith <Boss>\" <smith@plandoru.test>");
  EXPECT_EQ(mails[1]["subject"], "later");
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_FALSE(EmailSys.lastSendFailed);
}

TEST_F(QueueTest, NoEmailModesSimulateWithoutNetwork) {
  struct Case {
    int noEmail;
    bool removed;
    const char* line;
    int level;
  } cases[] = {
      {2, false, "Simulate email send failure", LOG_ERROR},
      {1, true, "Simulate email send success", LOG_TRACE},
      {-5, true, "Simulate email send success", LOG_TRACE},
  };
  for (const auto& c : cases) {
    SetUp();
    // Has to follow SetUp, which puts NoEmail back to 0, the mode of real sends.
    config.NoEmail = c.noEmail;
    // No SMTP settings at all: a real send could not even start.
    auto emailing = MakeEmailing();
    ASSERT_EQ(emailing->QueueEmail(Mail("Bob <bob@plandoru.test>", "x")), 0);
    ASSERT_EQ(emailing->QueueEmail(Mail("Carl <carl@plandoru.test>", "y")), 0);
    EXPECT_EQ(emailing->ServiceQueue(), 0);
    EXPECT_EQ(QueueCount(), c.removed ? 0 : 2) << c.noEmail;
    EXPECT_EQ(EmailSys.lastSendFailed, !c.removed) << c.noEmail;
    EXPECT_EQ(EmailSys.pending, !c.removed) << c.noEmail;
    EXPECT_TRUE(log.Contains(c.line, c.level)) << c.noEmail;
  }
}

TEST_F(QueueTest, AFreshServiceSendsWhatWasLeftAndThenOnlyWhenPending) {
  config.NoEmail = 1;
  // Left from before a restart: in the table, but the flag is down.
  ASSERT_EQ(connection->InsertQueuedEmail(Mail("Bob <bob@plandoru.test>", "old")), 0);
  // The first run of a new TEmailing looks into the table even though the flag is down; its later
  // runs do so only when the flag is up. The second insert goes past QueueEmail and so raises no
  // flag, which is why that mail waits until the test sets it.
  auto emailing = MakeEmailing();
  emailing->ServiceQueue();
  EXPECT_EQ(QueueCount(), 0);
  ASSERT_EQ(connection->InsertQueuedEmail(Mail("Bob <bob@plandoru.test>", "unflagged")), 0);
  emailing->ServiceQueue();
  EXPECT_EQ(QueueCount(), 1);
  EmailSys.pending = true;
  emailing->ServiceQueue();
  EXPECT_EQ(QueueCount(), 0);
}

TEST_F(QueueTest, AMailQueuedDuringARunIsNotForgotten) {
  config.NoEmail = 1;
  // A request thread's own connection queues while the run sends what it
  // listed before (here: from inside the run's log line).
  auto requestConnection = std::make_unique<QuillbookDbConnection>();
  requestConnection->Open(dir.path() + "quillbook.db");
  requestConnection->internal = true;
  TEmailing request(requestConnection.get(), nullptr);
  // Lets only the first send queue the late mail. The second run logs a send too, and without this
  // guard it would queue another mail and the queue would never end empty.
  bool queued = false;
  TEmailing worker(connection.get(), [&](int, const std::string& text) {
    if (!queued && StartsWith(text, "Sending email to")) {
      queued = true;
      ASSERT_EQ(request.QueueEmail(Mail("Late <late@plandoru.test>", "late")), 0);
    }
  });
  worker.config = &config;
  ASSERT_EQ(worker.QueueEmail(Mail("Bob <bob@plandoru.test>", "early")), 0);
  worker.ServiceQueue();
  ASSERT_TRUE(queued);
  // The late mail was not in the list the run had read, so it must stay, and the flag raised for
  // it must outlive the end of that run. If the run lowered the flag last, the next one would find
  // nothing to do and the mail would lie there.
  EXPECT_EQ(QueuedSubjects(), (std::vector<std::string>{"late"}));
  EXPECT_TRUE(EmailSys.pending);
  worker.ServiceQueue();
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_FALSE(EmailSys.pending);
}

// The match is on the whole domain: example.com.au only begins like example.com, so its mail goes
// on to a real send, which fails for want of settings.
TEST_F(QueueTest, ExampleDomainIsDroppedWithoutASend) {
  auto emailing = MakeEmailing();
  ASSERT_EQ(emailing->QueueEmail(Mail("Nobody <nobody@example.com>", "x")), 0);
  ASSERT_EQ(emailing->QueueEmail(Mail("Nobody <nobody@example.com.au>", "y")), 0);
  emailing->ServiceQueue();
  EXPECT_TRUE(log.Contains("Email is addressed to example host. Skipping.", LOG_WARNING));
  // The second is not at the example domain; without SMTP settings it stays.
  EXPECT_EQ(QueuedSubjects(), (std::vector<std::string>{"y"}));
}

TEST_F(QueueTest, UnusableSmtpSettingsFailTheSendAndKeepTheMail) {
  SmtpPeer peer;
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"EmailPort", "0"},       {"EmailPort", "abc"},          {"EmailAuth", "plain"},
               {"EmailAuth", ""},        {"EmailEncryption", "SSL"},    {"EmailServerIP", "127.0.0.1/x"}};
  // Each round starts from settings that work and spoils one, so the failure can only come from
  // that one. The peer is shared by all rounds, and the check after the loop covers them together.
  for (const auto& c : cases) {
    SetUp();
    UsePeer(peer);
    SaveSettings({{c.key, c.value}});
    auto emailing = MakeEmailing();
    ASSERT_EQ(emailing->QueueEmail(Mail("Bob <bob@plandoru.test>", "x")), 0);
    emailing->ServiceQueue();
    EXPECT_EQ(QueueCount(), 1) << c.key << "=" << c.value;
    EXPECT_TRUE(EmailSys.lastSendFailed) << c.key << "=" << c.value;
  }
  EXPECT_TRUE(peer.Messages().empty());
}

TEST_F(QueueTest, AMailThatCannotBeStoredRaisesNoFlag) {
  auto emailing = MakeEmailing();
  // A line break in the subject would end that header and start a new one, here a Bcc, so the mail
  // is refused before it is stored.
  EXPECT_NE(emailing->QueueEmail(Mail("Bob <bob@plandoru.test>", "a\r\nBcc: evil@attacker.test")), 0);
  EXPECT_FALSE(EmailSys.pending);
  EXPECT_EQ(QueueCount(), 0);
  // A request whose user may not queue e-mails.
  User nobody;
  nobody.id = 99;
  nobody.accessor = 99;
  nobody.enabled = true;
  // An internal connection, as the other tests use, may queue without a user's rights; with this
  // off, the rights of currentUser decide.
  connection->internal = false;
  connection->currentUser = &nobody;
  EXPECT_EQ(emailing->QueueEmail(Mail("Bob <bob@plandoru.test>", "x")), 8);
  EXPECT_FALSE(EmailSys.pending);
}

}  // namespace
