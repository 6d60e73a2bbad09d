#include "service/runtime/https_setup.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

std::string OpenSslErrorText() {
  const unsigned long code = ERR_peek_last_error();
  std::string text = "unknown error";
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

void LoadTlsProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the life of the process, and given back at its end
    // (before OpenSSL's own clean-up, which was registered first); a missing
    // legacy module only means old-style files cannot be read.
    static OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    static OSSL_PROVIDER* legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
    std::atexit([] {
      if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
      if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
    });
  });
}

bool LoadPkcs12IntoContext(SSL_CTX& ctx, const std::string& pfxFile, const std::string& password,
                           std::string& error) {
  LoadTlsProviders();
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pfxFile.c_str(), "rb"), std::fclose);
  if (!file) {
    error = "Cannot open file " + pfxFile;
    return false;
  }
  std::unique_ptr<PKCS12, void (*)(PKCS12*)> p12(d2i_PKCS12_fp(file.get(), nullptr), PKCS12_free);
  if (!p12) {
    error = "Cannot read the certificate file " + pfxFile + ": " + OpenSslErrorText();
    return false;
  }
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  // The password travels as UTF-8; OpenSSL turns it into the big-endian
  // UTF-16 form with its terminating zero that PKCS#12 uses. An empty
  // password also tries the absent one.
  if (PKCS12_parse(p12.get(), password.c_str(), &rawKey, &rawCert, &rawChain) != 1) {
    error = "Cannot load the certificate file " + pfxFile + ": " + OpenSslErrorText();
    return false;
  }
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(rawKey, EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> cert(rawCert, X509_free);
  auto freeChain = [](STACK_OF(X509)* chain) { sk_X509_pop_free(chain, X509_free); };
  std::unique_ptr<STACK_OF(X509), decltype(freeChain)> chain(rawChain, freeChain);
  if (!key || !cert) {
    error = "The certificate file " + pfxFile + " holds no certificate with its private key";
    return false;
  }
  if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1 || SSL_CTX_use_certificate(&ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1 || SSL_CTX_check_private_key(&ctx) != 1) {
    error = "Cannot use the certificate of " + pfxFile + ": " + OpenSslErrorText();
    return false;
  }
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    if (SSL_CTX_add1_chain_cert(&ctx, sk_X509_value(chain.get(), i)) != 1) {
      error = "Cannot use the certificate chain of " + pfxFile + ": " + OpenSslErrorText();
      return false;
    }
  }
  // No client certificates are asked for.
  SSL_CTX_set_verify(&ctx, SSL_VERIFY_NONE, nullptr);
  return true;
}
