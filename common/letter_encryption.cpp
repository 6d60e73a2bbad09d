/*
 * Encrypts text with AES under a 256-bit key and writes the result as letters A to P, two for each
 * byte. EncryptText cuts the text into 16-byte blocks, pads with zeros and spells each block as 32
 * letters; DecryptText reverses this. No state passes from block to block. Both take the key from
 * text through KeyFromText, so they must be given the same key text.
 */
#include "common/letter_encryption.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "common/aes.h"

namespace {

// Key text ends at a zero byte or after 32 bytes, and the rest of the key stays zero: "abc" fills
// 3 bytes and leaves 29 zeros.
std::array<uint8_t, 32> KeyFromText(std::string_view keyText) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < keyText.size() && i < key.size() && keyText[i] != '\0'; ++i)
    key[i] = static_cast<uint8_t>(keyText[i]);
  return key;
}

}  // namespace

char NibbleToLetter(uint8_t nibble) { return static_cast<char>('A' + (nibble & 0x0F)); }

// Gives 0 to 15 for A to P alone; other characters are not rejected here, IsLetterText tests for
// them.
uint8_t LetterToNibble(char letter) { return static_cast<uint8_t>(static_cast<uint8_t>(letter) - 65); }

// The low half comes first: 0x4B becomes "LE", and LettersToByte computes 11 + 16 * 4 = 75 again.
std::string ByteToLetters(uint8_t value) {
  return std::string{NibbleToLetter(value & 0x0F), NibbleToLetter(value >> 4)};
}

uint8_t LettersToByte(char low, char high) {
  return static_cast<uint8_t>(LetterToNibble(low) + 16 * LetterToNibble(high));
}

std::string BytesToLetters(const uint8_t* bytes, size_t length) {
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) out += ByteToLetters(bytes[i]);
  return out;
}

// A last letter without a partner is dropped.
std::string LettersToBytes(std::string_view letters) {
  std::string out;
  out.reserve(letters.size() / 2);
  for (size_t i = 0; i + 1 < letters.size(); i += 2)
    out += static_cast<char>(LettersToByte(letters[i], letters[i + 1]));
  return out;
}

std::string EncryptText(std::string_view text, std::string_view keyText) {
  if (text.empty()) return {};
  const auto key = KeyFromText(keyText);
  AesRoundKeys roundKeys;
  const int rounds = AesKeySetupEncrypt(roundKeys, key.data(), 256);
  std::string out;
  // A text of 20 bytes takes two blocks and gives 64 letters. A zero byte ends its own block's
  // text, and the next block starts 16 bytes on regardless.
  for (size_t offset = 0; offset < text.size(); offset += 16) {
    uint8_t plain[16] = {};
    // The text from the offset up to a zero byte, at most 16 bytes.
    for (size_t i = 0; i < 16 && offset + i < text.size() && text[offset + i] != '\0'; ++i)
      plain[i] = static_cast<uint8_t>(text[offset + i]);
    uint8_t cipher[16];
    AesEncryptBlock(roundKeys, rounds, plain, cipher);
    out += BytesToLetters(cipher, 16);
  }
  return out;
}

std::string DecryptText(std::string_view letters, std::string_view keyText) {
  const std::string bytes = LettersToBytes(letters);
  if (bytes.empty()) return {};
  const auto key = KeyFromText(keyText);
  AesRoundKeys roundKeys;
  const int rounds = AesKeySetupDecrypt(roundKeys, key.data(), 256);
  std::string out;
  for (size_t offset = 0; offset < bytes.size(); offset += 16) {
    uint8_t cipher[16] = {};
    // A short last block is filled up with zeros, so the copy never reads past the end of bytes.
    std::memcpy(cipher, bytes.data() + offset, std::min<size_t>(16, bytes.size() - offset));
    uint8_t plain[16];
    AesDecryptBlock(roundKeys, rounds, cipher, plain);
    // Stops at the first zero byte, which removes the padding EncryptText added.
    size_t length = 0;
    while (length < 16 && plain[length] != 0) ++length;
    out.append(reinterpret_cast<const char*>(plain), length);
  }
  return out;
}

bool IsLetterText(std::string_view text) {
  // Whole blocks only: 16 bytes make 32 letters. This tests the form, not whether the key fits.
  if (text.empty() || text.size() % 32 != 0) return false;
  for (char c : text)
    if (c < 'A' || c > 'P') return false;
  return true;
}
