#include "panel/logic/openssl_support.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

void LoadPanelCryptoProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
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
