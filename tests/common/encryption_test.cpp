/*
 * Checks the AES block cipher, the letter codec that writes each byte as two letters from A to P,
 * and the text encryption that yields such letters, either with a key given by the caller or with
 * fresh salt and a key shared by the whole process. The tests of the salted texts compare results
 * made under one key, so the test that changes the shared key restores the built-in one before it
 * ends.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/aes.h"
#include "common/letter_encryption.h"
#include "common/salted_encryption.h"

TEST(Aes, Fips197AppendixC3) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const uint8_t expected[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
  AesRoundKeys enc, dec;
  const int rounds = AesKeySetupEncrypt(enc, key, 256);
  EXPECT_EQ(rounds, 14);
  uint8_t out[16], back[16];
  AesEncryptBlock(enc, rounds, plain, out);
  EXPECT_EQ(0, memcmp(out, expected, 16));
  EXPECT_EQ(AesKeySetupDecrypt(dec, key, 256), 14);
  AesDecryptBlock(dec, 14, out, back);
  EXPECT_EQ(0, memcmp(back, plain, 16));
  // Several blocks under one schedule are independent (no chaining).
  AesEncryptBlock(enc, rounds, plain, out);
  EXPECT_EQ(0, memcmp(out, expected, 16));
  // The return value is the number of rounds, and 0 stands for a key size that is not supported.
  // These calls overwrite enc, so they come after the block tests.
  EXPECT_EQ(AesKeySetupEncrypt(enc, key, 128), 10);
  EXPECT_EQ(AesKeySetupEncrypt(enc, key, 192), 12);
  EXPECT_EQ(AesKeySetupEncrypt(enc, key, 100), 0);
}

TEST(LetterCodec, LowNibbleFirst) {
  EXPECT_EQ(NibbleToLetter(0), 'A');
  EXPECT_EQ(NibbleToLetter(15), 'P');
  EXPECT_EQ(LetterToNibble('P'), 15);
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The byte 'a' is 0x61: its low nibble 1 gives B, then its high nibble 6 gives G. A letter left
  // without a partner, as in BGCGD, is dropped.
  EXPECT_EQ(BytesToLetters(abc, 3), "BGCGDG");
  EXPECT_EQ(LettersToBytes("BGCGDG"), "abc");
  EXPECT_EQ(LettersToBytes("BGCGD"), "ab");
  EXPECT_EQ(LettersToByte('A', 'A'), 0);
  EXPECT_TRUE(IsLetterText(std::string(32, 'P')));
  EXPECT_FALSE(IsLetterText(std::string(31, 'A')));
  EXPECT_FALSE(IsLetterText(std::string(31, 'A') + "Q"));
  EXPECT_FALSE(IsLetterText(""));
}

TEST(LetterEncryption, KeyTextIsCutAt32BytesAndZeroPadded) {
  const std::string key40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const std::string letters = EncryptText("secret text", key40);
  EXPECT_EQ(letters.size(), 32u);
  EXPECT_EQ(DecryptText(letters, key40.substr(0, 32)), "secret text");
  // The key ends at its first zero byte, so junk has no effect and both calls use short filled up
  // with zeros.
  EXPECT_EQ(EncryptText("x", "short"), EncryptText("x", std::string("short\0junk", 10)));
  EXPECT_NE(DecryptText(letters, "another key"), "secret text");
  EXPECT_EQ(EncryptText("", "k"), "");
}

TEST(SaltedEncryption, StoredLengths) {
  EXPECT_EQ(SaltAndEncrypt(""), "");
  EXPECT_EQ(DecryptAndUnsalt(""), "");
  EXPECT_EQ(SaltText("").size(), 0u);
  EXPECT_EQ(SaltText("0123456789A").size(), 23u);
  // Each started group of 10 bytes gets 6 bytes of salt, and the sum is filled up to 16-byte
  // blocks of 32 letters. So 10 + 6 = 16 bytes make 32 letters, while 11 + 12 = 23 bytes need two
  // blocks, 64 letters.
  for (auto [length, letters] : {std::pair{1, 32}, {10, 32}, {11, 64}, {20, 64}, {21, 96}, {30, 96}}) {
    const std::string stored = SaltAndEncrypt(std::string(static_cast<size_t>(length), 'x'));
    EXPECT_EQ(stored.size(), static_cast<size_t>(letters)) << length;
    EXPECT_TRUE(IsLetterText(stored));
  }
}

TEST(SaltedEncryption, RoundTripsEveryLengthWithFreshSalt) {
  for (size_t length = 0; length <= 100; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(1 + (i * 37 + length) % 255);  // bytes above 127 too
    const std::string a = SaltAndEncrypt(text), b = SaltAndEncrypt(text);
    ASSERT_EQ(DecryptAndUnsalt(a), text) << length;
    ASSERT_EQ(DecryptAndUnsalt(b), text) << length;
    if (length > 0) {
      EXPECT_NE(a, b) << length;
    }
  }
  const std::string salted = SaltText("hello");
  for (size_t i = 0; i < 6; ++i) EXPECT_GE(static_cast<uint8_t>(salted[i]), 32);
  EXPECT_EQ(UnsaltText(salted), "hello");
}

TEST(SaltedEncryption, KeyTextCanBeReplaced) {
  const std::string stored = SaltAndEncrypt("smtp password");
  SetSaltedEncryptionKey("installation key");
  EXPECT_EQ(SaltedEncryptionKey(), "installation key");
  EXPECT_NE(DecryptAndUnsalt(stored), "smtp password");
  const std::string own = SaltAndEncrypt("smtp password");
  EXPECT_EQ(DecryptAndUnsalt(own), "smtp password");
  SetSaltedEncryptionKey("");
  EXPECT_EQ(SaltedEncryptionKey(), BuiltInSaltedEncryptionKey());
  EXPECT_EQ(BuiltInSaltedEncryptionKey().size(), 7u);
  EXPECT_EQ(DecryptAndUnsalt(stored), "smtp password");
}
