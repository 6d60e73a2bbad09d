// The e-mail queue table.
#include "db_test_support.h"

namespace {

// The body is derived from the subject, so a test can tell which mail a content belongs to:
// "third" gives "body of third".
EmailObj Mail(const std::string& subject, const std::string& addressees = "Ann <ann@example.org>") {
  EmailObj e;
  e.subject = subject;
  e.content = "body of " + subject;
  e.addressees = addressees;
  e.date = 46000.5;
  return e;
}

}  // namespace

TEST_F(DbTest, QueuedEmailsListInInsertOrderWithEmptyTextsKept) {
  for (const char* subject : {"first", "", "third"}) EXPECT_EQ(connection->InsertQueuedEmail(Mail(subject)), 0);
  // An empty subject has to be stored as an empty text, not as NULL.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM emailqueue WHERE subject IS NULL"), 0);
  EmailList list;
  ASSERT_EQ(connection->TryListEmailQueue(list), 0);
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[0].subject, "first");
  EXPECT_EQ(list.items[1].subject, "");
  EXPECT_EQ(list.items[2].content, "body of third");
  EXPECT_EQ(list.items[2].addressees, "Ann <ann@example.org>");
  EXPECT_DOUBLE_EQ(list.items[2].date, 46000.5);
  // Ids that rise with the insert order tie the order of the list to the order of queueing.
  EXPECT_LT(list.items[0].id, list.items[1].id);
  EXPECT_LT(list.items[1].id, list.items[2].id);
}

TEST_F(DbTest, DeleteNamesTheIdsInAscendingOrder) {
  for (int i = 0; i < 7; ++i) ASSERT_EQ(connection->InsertQueuedEmail(Mail("m" + std::to_string(i))), 0);
  // Drops the lines of the inserts, so that the statement looked for below comes from the
  // deletion.
  log.Clear();
  // The ids are passed out of order, and 100 names no row: that is no error, and 7 mails less the
  // two found leave 5.
  EXPECT_EQ(connection->DeleteQueuedEmails({7, 3, 100}), 0);
  EXPECT_TRUE(log.Contains("DELETE FROM emailqueue WHERE id IN (3,7,100)"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM emailqueue"), 5);
  EXPECT_EQ(connection->ClearEmailQueue(), 0);
  // Clearing a queue that is already empty succeeds as well.
  EXPECT_EQ(connection->ClearEmailQueue(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM emailqueue"), 0);
}

TEST_F(DbTest, HeaderValuesWithLineBreaksAreRefused) {
  // One case each for a CR LF in the subject, a bare LF in the addressees and a NUL in the
  // subject. The last passes its length of 8, because a string built from the bare literal would
  // end at "Hi".
  const EmailObj cases[] = {
      Mail("Hi\r\nBcc: victim@example.org"),
      Mail("Hi", "Ann <ann@example.org>\nBcc: victim@example.org"),
      Mail(std::string("Hi\0there", 8)),
  };
  for (const auto& e : cases) EXPECT_EQ(connection->InsertQueuedEmail(e), ResultCode::OtherError);
  // A refused mail leaves no row behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM emailqueue"), 0);
}

TEST_F(DbTest, QueueRightsOfPart1) {
  ASSERT_EQ(connection->InsertQueuedEmail(Mail("kept")), 0);
  connection->currentUser = &user1;  // no system rights
  // From here on the log holds only what the refused calls write, and a refusal must not be logged
  // as an error.
  log.Clear();
  EXPECT_EQ(connection->InsertQueuedEmail(Mail("refused")), ResultCode::AccessDenied);
  EXPECT_EQ(connection->DeleteQueuedEmails({1}), ResultCode::AccessDenied);
  EXPECT_EQ(connection->ClearEmailQueue(), ResultCode::AccessDenied);
  EmailList list;
  EXPECT_EQ(connection->TryListEmailQueue(list), ResultCode::AccessDenied);
  EXPECT_TRUE(list.items.empty());
  EXPECT_TRUE(log.Errors().empty());
  // The mail queued by the administrator outlasts the refused deletion and clearing, and the
  // refused insert added none.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM emailqueue"), 1);

  // Part-1 0x10 may queue but not delete; 0x1 may list.
  connection->currentUser = &admin;
  // The right is granted as the administrator; user1 then uses it on the same open connection.
  ASSERT_EQ(connection->InsertSysAccess(AccessDef(-1, 2, 0x10, 2, 0, 1)), 0);
  connection->currentUser = &user1;
  EXPECT_EQ(connection->InsertQueuedEmail(Mail("queued")), 0);
  EXPECT_EQ(connection->ClearEmailQueue(), ResultCode::AccessDenied);
  EXPECT_EQ(connection->TryListEmailQueue(list), 0);
  // The two are "kept" and "queued".
  EXPECT_EQ(list.items.size(), 2u);
}
