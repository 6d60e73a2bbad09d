#pragma once
// Text encryption under a caller's key text, written with the letters 'A'..'P'
// (two letters per byte, low nibble first): AES-256, each zero-padded 16-byte
// block alone.
#include <cstdint>
#include <string>
#include <string_view>

char NibbleToLetter(uint8_t nibble);          // 0..15 -> 'A'..'P'
uint8_t LetterToNibble(char letter);          // code - 65, modulo 256
std::string ByteToLetters(uint8_t value);     // low nibble's letter, then high
uint8_t LettersToByte(char low, char high);   // modulo 256
std::string BytesToLetters(const uint8_t* bytes, size_t length);
std::string LettersToBytes(std::string_view letters);  // an odd last letter is ignored

// Key: the bytes of the key text up to its first zero byte, at most 32,
// zero-padded to 32. Encryption stops each block at a zero byte of the text.
std::string EncryptText(std::string_view text, std::string_view keyText);
// Each decrypted block up to its first zero byte.
std::string DecryptText(std::string_view letters, std::string_view keyText);

// True when the text has only letters 'A'..'P' and a length that is a
// non-zero multiple of 32: the form EncryptText writes.
bool IsLetterText(std::string_view text);
