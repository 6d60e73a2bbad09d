// System access grants: the administrator's writes and the fixed grant.
#include "db_test_support.h"

namespace {

// Inserts a grant with the id -1 of a new entry and returns the id the table gave it, taking the
// highest one as the newest. EXPECT is used because ASSERT cannot stand in a function that returns
// a value; after a failed insert the id returned is that of an older grant.
std::int64_t AddGrant(QuillbookDbConnection& c, std::int64_t accessor, int rights, int part) {
  EXPECT_EQ(c.InsertSysAccess(AccessDef(-1, accessor, rights, 2, 0, part)), ResultCode::Ok);
  return c.QueryInt64("SELECT MAX(id) FROM sysaccess");
}

}  // namespace

// Grant 1 is the template's fixed one, marked by notdel, and 999 is the id of no grant. Both are
// answered with Protected, so a caller cannot tell the two apart by the code.
TEST_F(DbTest, FixedGrantCanNeitherBeChangedNorDeleted) {
  const std::int64_t ordinary = AddGrant(*connection, 2, 0x10, 3);
  EXPECT_EQ(Count("SELECT notdel FROM sysaccess WHERE id=" + std::to_string(ordinary)), 0);

  EXPECT_EQ(connection->UpdateSysAccess(AccessDef(1, 2, 0x1, 2, 0, 1)), ResultCode::Protected);
  EXPECT_EQ(connection->UpdateSysAccess(AccessDef(999, 2, 0x1, 2, 0, 1)), ResultCode::Protected);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess WHERE id=1 AND accessor=1 AND rights=32 AND part=1"), 1);

  // One fixed id in the list: nothing is deleted.
  EXPECT_EQ(connection->DeleteSysAccess({ordinary, 1}), ResultCode::Protected);
  EXPECT_EQ(connection->DeleteSysAccess({ordinary, 999}), ResultCode::Protected);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess"), 2);

  // 0x30 is the 48 looked for below. The update also asks for part 1, but the row was inserted
  // with part 3 and keeps it.
  EXPECT_EQ(connection->UpdateSysAccess(AccessDef(ordinary, 2, 0x30, 2, 0, 1)), ResultCode::Ok);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess WHERE rights=48 AND part=3"), 1);  // the part stays
  // The same id twice counts as one grant and is no error, and an empty list succeeds without
  // deleting anything.
  EXPECT_EQ(connection->DeleteSysAccess({ordinary, ordinary}), ResultCode::Ok);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess"), 1);
  EXPECT_EQ(connection->DeleteSysAccess({}), ResultCode::Ok);
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(DbTest, GrantWritesNeedSystemAdministration) {
  // Made before the switch to user1, who would be refused. The right 0x20 is the one the fixed
  // grant gives on part 1; held on part 2 it does not open the grant writes.
  const std::int64_t ordinary = AddGrant(*connection, 2, 0x20, 2);  // user1 administers users, not the system
  connection->currentUser = &user1;
  EXPECT_EQ(connection->InsertSysAccess(AccessDef(-1, 2, 0x20, 2, 0, 1)), ResultCode::AccessDenied);
  EXPECT_EQ(connection->UpdateSysAccess(AccessDef(ordinary, 2, 0x20, 2, 0, 1)), ResultCode::AccessDenied);
  EXPECT_EQ(connection->DeleteSysAccess({ordinary}), ResultCode::AccessDenied);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess"), 2);
  // The refused insert and the refused update both named part 1 for accessor 2, so a row like this
  // would mean that one of them was written.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess WHERE part=1 AND accessor=2"), 0);
  EXPECT_THROW(connection->RequireAdmin(), EQuillbook);
}

TEST_F(DbTest, ImpossibleGrantsAreRefused) {
  const struct {
    AccessDef grant;
    int code;
  } cases[] = {
      {AccessDef(-1, 2, 0x10, 2, 0, 5), ResultCode::OtherError},        // no such part
      {AccessDef(-1, 2, 0x10, 2, 0, 0), ResultCode::OtherError},
      {AccessDef(-1, 2, 0x10000, 2, 0, 1), ResultCode::OtherError},     // not a rights bit
      {AccessDef(-1, 77, 0x10, 2, 0, 1), ResultCode::NoSuchItem},       // no such accessor
  };
  // The part is printed on a failure. The unknown accessor comes with a valid part, so its own
  // code, NoSuchItem, can show.
  for (const auto& c : cases) EXPECT_EQ(connection->InsertSysAccess(c.grant), c.code) << c.grant.target;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysaccess"), 1);
}

// systemGrants is a copy in memory. An insert changes the table alone, and rights are judged by
// the copy until LoadBaseData reads the grants again.
TEST_F(DbTest, NewGrantReachesTheCacheWithTheNextBaseData) {
  connection->LoadSysAccess();
  ASSERT_EQ(connection->systemGrants.size(), 1u);
  // Refers into the vector, so it must not be used once the grants are loaded again.
  const AccessDef& fixed = connection->systemGrants[0];
  EXPECT_EQ(fixed.id, 1);
  EXPECT_EQ(fixed.accessor, 1);
  EXPECT_EQ(fixed.rights, 32);
  EXPECT_EQ(fixed.target, 1);
  EXPECT_EQ(fixed.applysub, 2);
  EXPECT_EQ(fixed.kind, 0);

  AddGrant(*connection, 2, 0x10, 3);
  // The table now has two grants and the copy still one, which is why user1, whose accessor is 2,
  // lacks the right until the reload.
  EXPECT_EQ(connection->systemGrants.size(), 1u);
  connection->currentUser = &user1;
  EXPECT_FALSE(connection->HasSystemRight(3, 0x10));
  connection->LoadBaseData();
  EXPECT_TRUE(connection->HasSystemRight(3, 0x10));
}
