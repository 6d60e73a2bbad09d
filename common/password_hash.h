#pragma once
// One-way password storage: yescrypt ("$y$") through libcrypt. Every hash
// waits for its turn (HashingTurns), so only a few run at once.
#include <string>
#include <string_view>

// A fresh salted yescrypt hash of the password.
std::string HashPassword(std::string_view password);

// True when the password matches the stored value. A stored value in the old
// salted-encryption letter form is still accepted (and needsRehash is set, so
// the caller stores HashPassword's result instead); an empty stored value
// never matches. The comparison takes constant time.
bool VerifyPassword(std::string_view password, std::string_view stored, bool* needsRehash = nullptr);

// True when the stored value is a hash made by HashPassword.
bool IsPasswordHash(std::string_view stored);

// A hash of no one's password, made once: a login for a name that does not
// exist (or is disabled) is checked against it, so it takes as long as one
// for a real account and the answer time tells no names.
const std::string& DummyPasswordHash();
