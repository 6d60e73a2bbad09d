/*
 * Queues messages on a request in call order, and derives short, repeatable log tags from session
 * ids.
 */
#include "service/runtime/request_data.h"

#include <openssl/sha.h>

#include "common/text.h"

void TRequestData::AddMessage(int type, const Html& text) { messages.emplace_back(type, text); }

std::string SessionLogTag(const std::string& sessionId) {
  if (sessionId.empty()) return std::string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size(), digest);
  // Two hex digits per byte, so 4 bytes give the 8-digit tag.
  return HexEncodeLower(digest, 4);
}

