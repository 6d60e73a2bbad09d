#pragma once
// The server's certificate, its chain and its private key in PEM form, the
// form the TLS layer of the server library reads them in.
#include <openssl/types.h>

#include <string>

struct TlsCredentials {
  std::string certificate_chain_pem;  // the certificate first, then its chain
  std::string private_key_pem;        // unencrypted PKCS#8
  // Overwrites the key text before the memory is given back.
  ~TlsCredentials();
};

// From a context prepared with SSL_CTX_use_certificate, SSL_CTX_use_PrivateKey
// and SSL_CTX_add1_chain_cert. False when it holds no certificate with a key.
bool CredentialsFromContext(SSL_CTX& ctx, TlsCredentials& out);
bool CredentialsFromPair(X509* certificate, EVP_PKEY* private_key, TlsCredentials& out);
