#pragma once
// Secrets that must be recovered in plain (the certificate password, the SMTP
// password): salted, then encrypted with the installation's key text.
#include <string>
#include <string_view>

// 6 random salt bytes (32..255) before every group of 10 text bytes.
std::string SaltText(std::string_view text);
std::string UnsaltText(std::string_view salted);

// SaltText, then EncryptText with the key text; "" for "".
std::string SaltAndEncrypt(std::string_view text);
// DecryptText with the key text, then UnsaltText; "" for "".
std::string DecryptAndUnsalt(std::string_view letters);

// The key text: the built-in value unless replaced. Both programs replace it
// the same way: QuillbookConfig::Load takes the optional key "CryptKey" of
// section "Main" of config.ini. An empty text restores the built-in value.
void SetSaltedEncryptionKey(std::string_view keyText);
std::string SaltedEncryptionKey();
// The built-in key text (7 bytes).
std::string BuiltInSaltedEncryptionKey();
