// The rights bits and the current user's system rights.
#include "db_test_support.h"

// Checks rights as bit masks, first on plain numbers, then through a connection whose current user
// and system grants are set in memory, without opening a database. A mask is held only when the
// granted bits, with those they imply, cover all of it: 0x800 alone fails 0x201, while 0x801
// passes.
TEST(Rights, ImpliedBits) {
  const struct {
    std::int32_t granted;
    std::int32_t mask;
    bool held;
  } cases[] = {
      {0x20, 0x100, true},  {0x20, 0x41, true},     {0x20, 0x200, false},   {0x20, 0x800, false},
      {0x800, 0x201, false}, {0x801, 0x201, true},   {0x4000, 0x1000, true}, {0x2000, 0x4000, false},
      {0x0, 0x0, true},     {0x8, 0x7, true},       {0x8, 0x10, false},     {0x100, 0x40, true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasRights(c.granted, c.mask), c.held) << c.granted << " " << c.mask;
  // 0x20 accounts for the low nine bits, 0x1FF, so the remaining 0x7E00 must come from 0x4800.
  EXPECT_EQ(ExpandRights(0x4820), 0x7FFF);
  EXPECT_EQ(ExpandRights(0x20), 0x1FF);
}

TEST(Rights, SystemRightsOfTheCurrentUser) {
  QuillbookDbConnection c;
  User member;
  member.id = 5;
  // Grants are matched by accessor, 50 or the group's 60, not by the user's id.
  member.accessor = 50;
  member.groupAccessors = {60};
  c.currentUser = &member;
  const struct {
    std::vector<AccessDef> grants;  // accessor, rights, part
    std::int64_t part;
    std::int32_t mask;
    bool held;
  } cases[] = {
      // A group's grant counts for its members.
      {{AccessDef(1, 60, 0x10, 2, 0, 3)}, 3, 0x10, true},
      {{AccessDef(1, 60, 0x10, 2, 0, 3)}, 2, 0x1, false},
      // System part 1 counts for every part; 0x20 there gives every bit everywhere.
      {{AccessDef(1, 50, 0x1, 2, 0, 1)}, 2, 0x1, true},
      {{AccessDef(1, 50, 0x1, 2, 0, 1)}, 4, 0x1, true},
      {{AccessDef(1, 50, 0x20, 2, 0, 1)}, 4, 0x7FFF, true},
      {{AccessDef(1, 50, 0x20, 2, 0, 2)}, 1, 0x1, false},
      // Someone else's grant.
      {{AccessDef(1, 51, 0x20, 2, 0, 1)}, 1, 0x1, false},
      {{AccessDef(1, 50, 0x4, 2, 0, 3), AccessDef(2, 60, 0x40, 2, 0, 3)}, 3, 0x44, true},
  };
  for (const auto& k : cases) {
    // Replaces the previous case's grants, so none carry over.
    c.systemGrants = k.grants;
    EXPECT_EQ(c.HasSystemRight(k.part, k.mask), k.held) << k.part << " " << k.mask;
  }
  c.systemGrants = {AccessDef(1, 50, 0x1, 2, 0, 1)};
  EXPECT_THROW(c.RequireSystemRight(1, 0x10), EQuillbook);
  EXPECT_NO_THROW(c.RequireSystemRight(1, 0x1));
}

TEST(Rights, InternalHoldsEverythingAndNobodyHoldsNothing) {
  QuillbookDbConnection c;
  // On part 1 this grant would give accessor 50 every bit, yet without a current user it matches
  // nobody.
  c.systemGrants = {AccessDef(1, 50, 0x20, 2, 0, 1)};
  EXPECT_FALSE(c.HasSystemRight(1, 0x1));  // no current user
  // Internal mode suffices although currentUser is still null.
  c.internal = true;
  EXPECT_TRUE(c.HasSystemRight(3, 0x7FFF));
  EXPECT_NO_THROW(c.RequireSystemRight(2, 0x20));
}
