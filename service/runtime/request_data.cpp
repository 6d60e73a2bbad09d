#include "service/runtime/request_data.h"

#include <openssl/sha.h>

#include "common/text.h"
#include "service/db/pool.h"

void TRequestData::AddMessage(int type, const Html& text) { messages.emplace_back(type, text); }

void TRequestData::WaitWithoutConnection(const std::function<void()>& wait) {
  if (pooled == nullptr) {
    wait();
    return;
  }
  // Nobody may use the one given back meanwhile, nor after a failed take.
  dbConnection = nullptr;
  try {
    pooled->ReleaseWhile(wait);
  } catch (...) {
    dbConnection = pooled->get();
    throw;
  }
  dbConnection = pooled->get();
}

std::string SessionLogTag(const std::string& sessionId) {
  if (sessionId.empty()) return std::string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size(), digest);
  return HexEncodeLower(digest, 4);
}

