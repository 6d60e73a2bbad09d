#include "panel/logic/openssl_support.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace {
OSSL_PROVIDER* defaultProvider = nullptr;
OSSL_PROVIDER* legacyProvider = nullptr;

// Our own loads hold a reference that OpenSSL's clean-up at exit does not
// drop; this runs before it (registered later).
void UnloadProviders() {
  if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
  if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
  legacyProvider = defaultProvider = nullptr;
}
}  // namespace

void LoadPanelCryptoProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    // Missing, it only means files with the older encryption cannot be read.
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
    std::atexit(UnloadProviders);
  });
}

std::string TakeOpenSslError(const std::string& fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) text = fallback + ": " + reason;
  }
  ERR_clear_error();
  return text;
}
