#include "common/password_hash.h"

#include <crypt.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/hashing_turns.h"
#include "common/letter_encryption.h"
#include "common/salted_encryption.h"

namespace {

constexpr std::string_view kYescryptPrefix = "$y$";

// Compares all bytes whatever differs first, so the time taken does not tell
// how much of a guess was right.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// crypt_r of the password under the setting (a full hash or a fresh salt);
// empty when libcrypt refuses.
std::string Crypt(std::string_view password, const std::string& setting) {
  if (password.find('\0') != std::string_view::npos) return {};
  auto data = std::make_unique<crypt_data>();  // large: keep it off the stack
  const std::string pw(password);
  const HashingTurns::Turn turn(HashingTurns::Shared());
  const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
  if (out == nullptr || out[0] == '*' || out[0] == '\0') return {};
  return out;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // count 0 = libcrypt's default cost; no random bytes given = it reads the
  // system's random source itself.
  if (crypt_gensalt_rn(std::string(kYescryptPrefix).c_str(), 0, nullptr, 0, setting, sizeof setting) == nullptr)
    throw std::runtime_error("Cannot create a password salt");
  std::string hash = Crypt(password, setting);
  if (hash.empty()) throw std::runtime_error("Cannot hash the password");
  return hash;
}

bool IsPasswordHash(std::string_view stored) {
  return stored.substr(0, kYescryptPrefix.size()) == kYescryptPrefix;
}

bool VerifyPassword(std::string_view password, std::string_view stored, bool* needsRehash) {
  if (needsRehash != nullptr) *needsRehash = false;
  if (stored.empty()) return false;
  if (IsPasswordHash(stored)) {
    const std::string computed = Crypt(password, std::string(stored));
    return !computed.empty() && ConstantTimeEquals(computed, stored);
  }
  // The old reversible form: accepted once, then the caller stores a hash.
  if (!IsLetterText(stored)) return false;
  const bool match = ConstantTimeEquals(DecryptAndUnsalt(stored), password);
  if (match && needsRehash != nullptr) *needsRehash = true;
  return match;
}

const std::string& DummyPasswordHash() {
  static const std::string hash = HashPassword("no account has this password");
  return hash;
}
