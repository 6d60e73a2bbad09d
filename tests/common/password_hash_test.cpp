/*
 * Checks the two stored forms that VerifyPassword accepts, the "$y$" hash from HashPassword and
 * the older text from SaltAndEncrypt, and that other stored values match nothing. The rehash flag
 * tells the caller to store a new hash, so the tests preset it to the opposite value to see that
 * it is really written.
 */
#include <gtest/gtest.h>

#include "common/password_hash.h"
#include "common/salted_encryption.h"

TEST(PasswordHash, HashVerifiesOnlyTheRightPassword) {
  const std::string hash = HashPassword("correct horse");
  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_EQ(hash.rfind("$y$", 0), 0u);
  EXPECT_NE(HashPassword("correct horse"), hash);  // fresh salt each time
  bool rehash = true;
  EXPECT_TRUE(VerifyPassword("correct horse", hash, &rehash));
  EXPECT_FALSE(rehash);
  EXPECT_FALSE(VerifyPassword("correct hors", hash, &rehash));
  EXPECT_FALSE(VerifyPassword("Correct horse", hash));
  EXPECT_FALSE(VerifyPassword("", hash));
  // The 13 characters, a NUL and an x: a comparison that stopped at the NUL would accept this.
  EXPECT_FALSE(VerifyPassword(std::string("correct horse\0x", 15), hash));
  // An empty password can be hashed and verified; an empty stored value is another matter and
  // matches nothing.
  EXPECT_TRUE(VerifyPassword("", HashPassword("")));
}

TEST(PasswordHash, OldLetterFormIsAcceptedOnceAndAsksForARehash) {
  const std::string old = SaltAndEncrypt("lodvyk");
  EXPECT_FALSE(IsPasswordHash(old));
  bool rehash = false;
  EXPECT_TRUE(VerifyPassword("lodvyk", old, &rehash));
  EXPECT_TRUE(rehash);
  rehash = false;
  // A wrong password must not ask for a rehash, or the caller would store a hash of it.
  EXPECT_FALSE(VerifyPassword("lodvy", old, &rehash));
  EXPECT_FALSE(rehash);
  EXPECT_FALSE(VerifyPassword("lodvykx", old, &rehash));
}

TEST(PasswordHash, EmptyOrForeignStoredValuesNeverMatch) {
  bool rehash = true;
  EXPECT_FALSE(VerifyPassword("", "", &rehash));
  EXPECT_FALSE(rehash);
  EXPECT_FALSE(VerifyPassword("x", ""));
  // A password stored in plain is not a stored form we accept.
  EXPECT_FALSE(VerifyPassword("plain", "plain"));
  EXPECT_FALSE(VerifyPassword("ABCD", "ABCD"));
  EXPECT_FALSE(VerifyPassword("x", "$y$broken"));
  EXPECT_FALSE(IsPasswordHash(""));
}
