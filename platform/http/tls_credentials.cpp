/*
 * Turns a certificate, its chain and its private key from OpenSSL objects into PEM text.
 * CredentialsFromContext passes the context's own pair to CredentialsFromPair and then appends the
 * chain, so the server's certificate comes first. A false return can leave the output partly
 * filled.
 */
#include "platform/http/tls_credentials.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

bool AppendCertificate(X509* certificate, std::string& pem) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return false;
  pem += BioText(bio.get());
  return true;
}

bool KeyText(EVP_PKEY* key, std::string& pem) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
  pem = BioText(bio.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The key also lies in the BIO's buffer; that copy is wiped here, the one in pem by
  // ~TlsCredentials.
  if (length > 0) OPENSSL_cleanse(data, static_cast<size_t>(length));
  return true;
}

}  // namespace

TlsCredentials::~TlsCredentials() {
  if (!private_key_pem.empty()) OPENSSL_cleanse(private_key_pem.data(), private_key_pem.size());
}

bool CredentialsFromPair(X509* certificate, EVP_PKEY* private_key, TlsCredentials& out) {
  if (certificate == nullptr || private_key == nullptr) return false;
  // AppendCertificate only appends, so text from an earlier call has to go first.
  out.certificate_chain_pem.clear();
  return AppendCertificate(certificate, out.certificate_chain_pem) && KeyText(private_key, out.private_key_pem);
}

bool CredentialsFromContext(SSL_CTX& ctx, TlsCredentials& out) {
  // The get0 calls only lend their objects: nothing here may free them.
  X509* certificate = SSL_CTX_get0_certificate(&ctx);
  EVP_PKEY* key = SSL_CTX_get0_privatekey(&ctx);
  if (!CredentialsFromPair(certificate, key, out)) return false;
  STACK_OF(X509)* chain = nullptr;
  SSL_CTX_get0_chain_certs(&ctx, &chain);
  // A null chain is no failure: the certificate then stands alone.
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    if (!AppendCertificate(sk_X509_value(chain, i), out.certificate_chain_pem)) return false;
  }
  return true;
}
