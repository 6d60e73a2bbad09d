/*
 * Turns a secret into salted, encrypted text and back, with one key text shared by the whole
 * process. Encrypting salts first and then encrypts; decrypting undoes the two steps in reverse
 * order. The key text has to be set before a stored secret is decrypted, because both directions
 * must use the same one.
 */
#include "common/salted_encryption.h"

#include <sys/random.h>

#include <mutex>
#include <random>

#include "common/letter_encryption.h"

namespace {

// Obfuscation only: anyone with the program has this text. Installations
// that care set their own key text ("CryptKey" in config.ini).
constexpr std::string_view kBuiltInKey = "mK7#qzV";

std::mutex keyMutex;
std::string keyText{kBuiltInKey};

uint32_t RandomSeed() {
  uint32_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) seed = std::random_device{}();
  return seed;
}

// The salt only has to vary; one generator per thread needs no lock.
uint8_t NextSaltByte() {
  thread_local std::mt19937 generator(RandomSeed());
  return static_cast<uint8_t>(32 + generator() % 224);
}

}  // namespace

std::string SaltText(std::string_view text) {
  std::string out;
  // Six salt bytes for each started group: 23 text bytes make 3 groups, so 23 + 18 = 41 bytes.
  out.reserve(text.size() + 6 * ((text.size() + 9) / 10));
  for (size_t group = 0; group * 10 < text.size(); ++group) {
    for (int i = 0; i < 6; ++i) out += static_cast<char>(NextSaltByte());
    out.append(text.substr(group * 10, 10));
  }
  return out;
}

std::string UnsaltText(std::string_view salted) {
  std::string out;
  const size_t groups = (salted.size() + 9) / 10;
  for (size_t i = 0; i < groups; ++i) {
    // A full group takes 16 bytes and its text starts at offset 6. The group count is only an
    // upper bound: for 41 bytes the offsets 6, 22 and 38 are read, and 54 ends the loop.
    const size_t start = 16 * i + 6;
    if (start >= salted.size()) break;
    out.append(salted.substr(start, 10));
  }
  return out;
}

std::string SaltAndEncrypt(std::string_view text) { return EncryptText(SaltText(text), SaltedEncryptionKey()); }

std::string DecryptAndUnsalt(std::string_view letters) {
  return UnsaltText(DecryptText(letters, SaltedEncryptionKey()));
}

void SetSaltedEncryptionKey(std::string_view text) {
  std::lock_guard<std::mutex> lock(keyMutex);
  keyText = text.empty() ? std::string(kBuiltInKey) : std::string(text);
}

std::string SaltedEncryptionKey() {
  // The copy is made under the lock, so the caller's key stays the same while another thread sets
  // a new one.
  std::lock_guard<std::mutex> lock(keyMutex);
  return keyText;
}

std::string BuiltInSaltedEncryptionKey() { return std::string(kBuiltInKey); }
