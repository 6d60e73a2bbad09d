#pragma once
// The TLS side of the HTTPS server: the certificate chain and private key of
// a PKCS#12 file. (Alerts that clients send are logged through the server's
// TlsAlertSink.)
#include <openssl/types.h>

#include <string>

// Loads the "default" and "legacy" providers once, so PKCS#12 files with
// older encryption (RC2, 3DES) can be read.
void LoadTlsProviders();

// Puts the certificate, its chain and the private key of the PKCS#12 file
// into the context (TLS 1.2 at least). False with the reason in `error`
// (missing file, wrong password, malformed file, no key or certificate).
bool LoadPkcs12IntoContext(SSL_CTX& ctx, const std::string& pfxFile, const std::string& password,
                           std::string& error);
