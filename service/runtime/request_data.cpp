#include "service/runtime/request_data.h"

#include <openssl/sha.h>

void TRequestData::AddMessage(int type, const Html& text) { messages.emplace_back(type, text); }

std::string SessionLogTag(const std::string& sessionId) {
  if (sessionId.empty()) return std::string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0xF];
  }
  return tag;
}

