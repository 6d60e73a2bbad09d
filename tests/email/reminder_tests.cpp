// The weekly reminder check: which sheets get a reminder, the texts, the
// link, and that a sheet is marked only together with its queued e-mail.
#include <gtest/gtest.h>

#include "common/text.h"
#include "email_test_support.h"
#include "service/runtime/email/emailing.h"
#include "smtp_peer.h"

namespace {

// Runs the weekly check on the test database and reads the outcome back from the e-mail queue, the
// sheets table, the log and, in some tests, a mail server on loopback. A test clock decides which
// week is looked at, CheckReminders queues the e-mails and marks the sheets, and ServiceQueue then
// delivers what is queued. Clock, users, sheets and reminder settings therefore have to be in
// place before the check runs, while the mail server's settings are needed only before delivery.
constexpr double kSecond = 1.0 / 86400;

// The argument is the check moment less send time and delay. For 2011-03-14 at 09:30:02 that
// leaves 2011-03-06 00:00:02, a Sunday, so the result is Monday 2011-02-28. One day later it is
// Monday 2011-03-07 itself, and that week then holds up to the check of 2011-03-21.
TEST(ReminderWeek, MapsTheDayToTheMondayOnOrBeforeItAndASundayToTheWeekBefore) {
  // The check time minus the send time (09:30) minus the delay (8 days).
  const TDateTime after = EncodeTime(9, 30, 2) - EncodeTime(9, 30, 0);
  struct Case {
    TDateTime checkDay;
    TDateTime monday;
  } cases[] = {
      {EncodeDate(2011, 3, 14), EncodeDate(2011, 2, 28)},  // x falls on Sunday 2011-03-06
      {EncodeDate(2011, 3, 15), EncodeDate(2011, 3, 7)},
      {EncodeDate(2011, 3, 20), EncodeDate(2011, 3, 7)},
      {EncodeDate(2011, 3, 21), EncodeDate(2011, 3, 7)},
      {EncodeDate(2011, 3, 22), EncodeDate(2011, 3, 14)},
  };
  // The two seconds left in the argument must not survive into the result: the comparison is
  // exact, so a Monday with a time of day would fail.
  for (const auto& c : cases)
    EXPECT_EQ(ReminderWeek(c.checkDay + after - 8), c.monday) << c.checkDay;
}

class ReminderTest : public EmailDbTest {
 protected:
  // The base fixture comes first because it provides the connection used here. Port 9980 is no
  // scheme's default, so it shows up in the expected links.
  void SetUp() override {
    EmailDbTest::SetUp();
    config.WebPort = 9980;
    config.HTTPS = false;
    SaveSettings({{"EmailReminder", "1"}, {"ExternalIP", "times.plandoru.test"}});
    // Later tests count the queue's items, which only means something if it starts out empty.
    ASSERT_EQ(connection->QueryInt64("SELECT COUNT(*) FROM emailqueue"), 0);
  }

  // A user with its own accessor; returns the user id.
  std::int64_t AddUser(const std::string& usr, const std::string& name, const std::string& email,
                       bool enabled = true) {
    // The accessor row has to exist first, and its id must be read before the insert into users
    // replaces the last row id.
    connection->ExecOrThrow("INSERT INTO accessors(type) VALUES(1)");
    std::int64_t accessor = connection->LastInsertRowId();
    Statement insert(*connection,
                     "INSERT INTO users(usr,pwd,name,accessor,manager,email,enabled,notdel) "
                     "VALUES(?,'',?,?,1,?,?,0)");
    insert.BindText(1, usr).BindText(2, name).BindInt64(3, accessor).BindText(4, email);
    insert.BindInt64(5, enabled ? 1 : 0);
    insert.Execute();
    return connection->LastInsertRowId();
  }
  // The mark is stored in the email column; 1 means that a reminder for this sheet was queued. A
  // test can set it beforehand to stand for an earlier reminder.
  void AddSheet(std::int64_t user, TDateTime week, int state, int mark) {
    Statement insert(*connection,
                     "INSERT INTO spendingsheets(date,user,state,note,changed,email) VALUES(?,?,?,'',0,?)");
    insert.BindDouble(1, week).BindInt64(2, user).BindInt64(3, state).BindInt64(4, mark);
    insert.Execute();
  }
  // A missing sheet reads as "none", which keeps it apart from an unmarked one ("state 0 mark 0").
  // Comparing the date for equality works because a week is stored as a whole day number.
  std::string SheetOf(std::int64_t user, TDateTime week) {
    Statement s(*connection, "SELECT state,email FROM spendingsheets WHERE user=? AND date=?");
    s.BindInt64(1, user).BindDouble(2, week);
    if (!s.Step()) return "none";
    return "state " + std::to_string(s.ColumnInt(0)) + " mark " + std::to_string(s.ColumnInt(1));
  }
  EmailList Queue() {
    EmailList list;
    connection->ListEmailQueue(list);
    return list;
  }
  // The object works on the fixture's connection, log and config, so it must not outlive the test.
  // A change to config after this call still reaches it through the pointer.
  std::unique_ptr<TEmailing> MakeEmailing() {
    auto e = std::make_unique<TEmailing>(connection.get(), log.Callback());
    e->config = &config;
    return e;
  }

  // Tuesday 2026-12-15, 09:30:02: with the defaults the week of Monday 2026-12-07.
  const TDateTime checkTime = EncodeDateTime(2026, 12, 15, 9, 30, 2);
  // Follows from checkTime: 2026-12-15 09:30:02 less 09:30 and 8 days is 2026-12-07 00:00:02,
  // already a Monday. The two constants have to be changed together.
  const TDateTime week = EncodeDate(2026, 12, 7);
};

TEST_F(ReminderTest, RemindersOfASampleWeekArriveWithTheirRecipientsAndTexts) {
  ScopedTestClock clock(checkTime);
  // With an address of its own, this account's absence from the three mails below cannot be put
  // down to a missing one.
  connection->ExecOrThrow("UPDATE users SET email='admin@plandoru.test' WHERE notdel=1");
  connection->ExecOrThrow("UPDATE users SET email='user1@plandoru.test' WHERE usr='user1'");
  std::int64_t anna = AddUser("anna", "Anna Submitted", "anna@plandoru.test");
  std::int64_t bert = AddUser("bert", "Bert Declined", "bert@plandoru.test");
  std::int64_t cleo = AddUser("cleo", "Cleo Accepted", "cleo@plandoru.test");
  std::int64_t dora = AddUser("dora", "Dora Reminded", "dora@plandoru.test");
  AddUser("emil", "Emil Disabled", "emil@plandoru.test", false);
  AddUser("finn", "Finn NoMail", "");
  std::int64_t gina = AddUser("gina", "Gina OtherWeek", "gina@plandoru.test");
  // Submitted, accepted and already marked sheets keep their users out; a declined one without a
  // mark does not. That leaves Bert, Gina and User 1.
  AddSheet(anna, week, 1, 0);
  AddSheet(bert, week, 2, 0);
  AddSheet(cleo, week, 3, 0);
  AddSheet(dora, week, 0, 1);
  // This sheet is for 2026-12-14, so Gina still has none for the week being checked and is
  // reminded.
  AddSheet(gina, week + 7, 1, 0);  // only a later week is submitted

  auto emailing = MakeEmailing();
  emailing->CheckReminders();
  EXPECT_NEAR(emailing->sendTime, EncodeTime(9, 30, 0), 1e-9);

  SmtpPeer peer;
  // The port is known only once the peer runs. Saving these settings after the check also shows
  // that queueing does not depend on a configured server.
  SaveSettings({{"EmailServerIP", "127.0.0.1"}, {"EmailPort", std::to_string(peer.port())},
                {"EmailAuth", "None"}, {"EmailEncryption", "None"},
                {"SenderEmail", "Plandoru <noreply@plandoru.test>"}});
  ASSERT_TRUE(EmailSys.pending);
  emailing->ServiceQueue();
  auto mails = peer.WaitForMessages(3);
  // The wait ends at three or more mails, so the exact size is checked as well to catch a surplus
  // one.
  ASSERT_EQ(mails.size(), 3u) << log.All();
  // Users in the order of their login names.
  EXPECT_EQ(mails[0]["to"], "Bert Declined <bert@plandoru.test>");
  EXPECT_EQ(mails[1]["to"], "Gina OtherWeek <gina@plandoru.test>");
  EXPECT_EQ(mails[2]["to"], "User 1 <user1@plandoru.test>");
  EXPECT_EQ(mails[2]["rcpt_tos"], "user1@plandoru.test");
  EXPECT_EQ(mails[2]["subject"], "Reminder to fill in the timesheet of 2026-12-07");
  EXPECT_EQ(mails[2]["body"],
            "Dear User 1,\r\n\r\nPlease remember to fill in the timesheet of 2026-12-07.\r\n"
            "Click the link below to start.\r\n\r\n"
            "http://times.plandoru.test:9980/?page=spendings_weekly&seldate=2026-12-07&wk=1\r\n");
  // Delivered e-mails leave the queue.
  EXPECT_EQ(Queue().items.size(), 0u);

  // The marks: a new sheet for a week without one, the mark on a declined one.
  EXPECT_EQ(SheetOf(2, week), "state 0 mark 1");
  EXPECT_EQ(SheetOf(bert, week), "state 2 mark 1");
  EXPECT_EQ(SheetOf(anna, week), "state 1 mark 0");

  // The next day looks at the same week again: nobody is reminded twice.
  clock.AdvanceSeconds(86400);
  // The clock now reads 2026-12-16 09:30:02, which leads to 2026-12-08 and so back to Monday
  // 2026-12-07. Only the marks keep the three users from a second e-mail.
  emailing->CheckReminders();
  EXPECT_EQ(Queue().items.size(), 0u);
}

TEST_F(ReminderTest, TheLinkCarriesThePortOnlyWhenItIsNotTheSchemesDefault) {
  struct Case {
    bool https;
    int port;
    const char* link;
  } cases[] = {
      {false, 80, "http://times.plandoru.test/?page=spendings_weekly&seldate=2026-12-07&wk=1"},
      {true, 443, "https://times.plandoru.test/?page=spendings_weekly&seldate=2026-12-07&wk=1"},
      {true, 80, "https://times.plandoru.test:80/?page=spendings_weekly&seldate=2026-12-07&wk=1"},
      {false, 443, "http://times.plandoru.test:443/?page=spendings_weekly&seldate=2026-12-07&wk=1"},
  };
  for (const auto& c : cases) {
    // Called by hand to start each case afresh. With the sheet still marked from the case before,
    // no e-mail would be queued and the count of one would fail.
    SetUp();
    ScopedTestClock clock(checkTime);
    // Has to follow SetUp, which puts the port back to 9980 and HTTPS to false.
    config.HTTPS = c.https;
    config.WebPort = c.port;
    connection->ExecOrThrow("UPDATE users SET email='user1@plandoru.test' WHERE usr='user1'");
    // A subject made of the placeholder alone lets the whole link be compared straight from the
    // queue, without a mail server.
    SaveSettings({{"EmailRemindSubj", "%LINK%"}});
    MakeEmailing()->CheckReminders();
    auto q = Queue();
    ASSERT_EQ(q.items.size(), 1u);
    EXPECT_EQ(q.items[0].subject, c.link);
  }
}

TEST_F(ReminderTest, PlaceholdersAreReplacedExactlyAndTheDateInTheConfiguredForm) {
  ScopedTestClock clock(checkTime);
  connection->ExecOrThrow("UPDATE users SET email='user1@plandoru.test' WHERE usr='user1'");
  // The lower-case %name% must stay as it is, and both %DATE% must be replaced. Format 4 writes
  // 2026-12-07 as 07.12.2026.
  SaveSettings({{"EmailRemindSubj", "%NAME%/%name%/%DATE%/%DATE%"},
                {"EmailRemindText", "No placeholders here."},
                {"DateFmt", "4"}});
  MakeEmailing()->CheckReminders();
  auto q = Queue();
  ASSERT_EQ(q.items.size(), 1u);
  EXPECT_EQ(q.items[0].subject, "User 1/%name%/07.12.2026/07.12.2026");
  EXPECT_EQ(q.items[0].content, "No placeholders here.");
  EXPECT_EQ(q.items[0].addressees, "User 1 <user1@plandoru.test>");
  // The queue entry carries the moment of the check, not the week it is about.
  EXPECT_NEAR(q.items[0].date, checkTime, kSecond);
}

// What a new user reads: the reminder that reaches the mail server shows the
// week in the date format chosen on the settings page, in subject and text.
TEST_F(ReminderTest, TheSentReminderShowsTheWeekInTheConfiguredDateFormat) {
  ScopedTestClock clock(checkTime);
  SmtpPeer peer;
  connection->ExecOrThrow("UPDATE users SET email='user1@plandoru.test' WHERE usr='user1'");
  SaveSettings({{"EmailServerIP", "127.0.0.1"},
                {"EmailPort", std::to_string(peer.port())},
                {"EmailAuth", "None"},
                {"EmailEncryption", "None"},
                {"SenderEmail", "noreply@plandoru.test"},
                {"DateFmt", "4"}});
  auto emailing = MakeEmailing();
  emailing->CheckReminders();
  EXPECT_EQ(emailing->ServiceQueue(), 0) << log.All();
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u) << log.All();
  EXPECT_EQ(mails[0]["subject"], "Reminder to fill in the timesheet of 07.12.2026");
  EXPECT_NE(mails[0]["body"].find("Please remember to fill in the timesheet of 07.12.2026."), std::string::npos)
      << mails[0]["body"];
  // The link keeps the form the weekly page reads.
  EXPECT_NE(mails[0]["body"].find("seldate=2026-12-07&wk=1"), std::string::npos) << mails[0]["body"];
}

TEST_F(ReminderTest, RemindersSwitchedOffQueueNothingAndKeepMidnight) {
  ScopedTestClock clock(checkTime);
  connection->ExecOrThrow("UPDATE users SET email='user1@plandoru.test' WHERE usr='user1'");
  // Only some values switch reminders on: an empty text and a word count as off, just like "0".
  for (const char* off : {"0", "", "no"}) {
    SaveSettings({{"EmailReminder", off}});
    auto emailing = MakeEmailing();
    emailing->CheckReminders();
    EXPECT_EQ(Queue().items.size(), 0u) << off;
    EXPECT_EQ(SheetOf(2, week), "none") << off;
    // While switched off, the next look is at the coming midnight plus two seconds, 2026-12-16
    // 00:00:02, and not at the send time of 09:30.
    EXPECT_NEAR(emailing->NextReminderTime(AppNow()), EncodeDate(2026, 12, 16) + 2 * kSecond, 1e-8);
  }
}

TEST_F(ReminderTest, NamesWithQuotesOrAngleBracketsStillGetTheirReminder) {
  ScopedTestClock clock(checkTime);
  std::int64_t smith = AddUser("smith", "Smith <Boss>", "smith@plandoru.test");
  std::int64_t q = AddUser("q", "\"Q\"", "q@plandoru.test");
  // A mail that can never be sent is not queued, and its sheet is not marked.
  std::int64_t blank = AddUser("blank", "Blank", "blank at plandoru.test");
  SaveSettings({{"EmailRemindSubj", "For %NAME%"}});
  auto emailing = MakeEmailing();
  emailing->CheckReminders();
  EXPECT_EQ(SheetOf(blank, week), "none");
  // The refusal is logged as an error with the address in it, so the faulty entry can be found.
  EXPECT_TRUE(log.Contains("blank at plandoru.test", LOG_ERROR));

  SmtpPeer peer;
  SaveSettings({{"EmailServerIP", "127.0.0.1"}, {"EmailPort", std::to_string(peer.port())},
                {"EmailAuth", "None"}, {"EmailEncryption", "None"},
                {"SenderEmail", "Plandoru <noreply@plandoru.test>"}});
  emailing->ServiceQueue();
  auto mails = peer.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u) << log.All();
  // In the order of the login names.
  EXPECT_EQ(mails[0]["to"], "\"\\\"Q\\\"\" <q@plandoru.test>");
  // The subject takes the name as it is, whereas the To header has to quote it and escape its
  // inner quotes.
  EXPECT_EQ(mails[0]["subject"], "For \"Q\"");
  EXPECT_EQ(mails[1]["to"], "\"Smith <Boss>\" <smith@plandoru.test>");
  EXPECT_EQ(mails[1]["rcpt_tos"], "smith@plandoru.test");
  EXPECT_EQ(Queue().items.size(), 0u);
  // Id 2, used in other tests, is the fixture's user1; these users were added here, so their ids
  // come from AddUser.
  EXPECT_EQ(SheetOf(smith, week), "state 0 mark 1");
  EXPECT_EQ(SheetOf(q, week), "state 0 mark 1");
}

TEST_F(ReminderTest, ASheetIsMarkedOnlyTogetherWithItsQueuedEmail) {
  ScopedTestClock clock(checkTime);
  // A name that cannot go into a header: its e-mail is refused, and so is
  // the mark, so the next check tries again instead of losing the reminder.
  std::int64_t broken = AddUser("aaa", "Broken\r\nBcc: evil@attacker.test", "aaa@plandoru.test");
  connection->ExecOrThrow("UPDATE users SET email='user1@plandoru.test' WHERE usr='user1'");
  // "aaa" sorts before "user1", so the refused e-mail comes first and the check has to carry on to
  // the next user after it.
  MakeEmailing()->CheckReminders();
  EXPECT_EQ(SheetOf(broken, week), "none");
  EXPECT_EQ(SheetOf(2, week), "state 0 mark 1");
  auto q = Queue();
  ASSERT_EQ(q.items.size(), 1u);
  EXPECT_EQ(q.items[0].addressees, "User 1 <user1@plandoru.test>");
}

}  // namespace
