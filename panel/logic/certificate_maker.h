#pragma once
// A self-signed server certificate for the HTTPS interface: an RSA key of
// 2048 bits, an X.509 v3 certificate signed with SHA-256, the certificate in
// DER ("server.crt") and key plus certificate as PKCS#12 ("server.p12")
// encrypted with AES-256 under a key derived by PBKDF2, as OpenSSL 3 and the
// service read it without the legacy module.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// What the certificate form asks. Every subject text may hold several values
// separated by "/", one attribute each ("Sales/East" gives two).
struct CertificateRequest {
  std::string commonName;
  std::string organization;
  std::string orgUnit;
  std::string email;
  std::string validityText = "365";  // whole days
  std::string country;
  std::string province;
  std::string locality;
};

// Empty when the request can become a certificate, else the message.
std::string CheckCertificateRequest(const CertificateRequest& request);

// The values of one subject text in their order: an empty text gives none, a
// trailing "/" adds nothing, "a//b" gives "a", "", "b".
std::vector<std::string> SplitSubjectValues(const std::string& text);

// The first moment of the UTC day of `now` (notBefore) and the same moment
// `days` later (notAfter).
struct Validity {
  time_t notBefore = 0;
  time_t notAfter = 0;
};
Validity ValidityFor(time_t now, int days);

struct MadeCertificate {
  std::string certificateDer;
  std::string pkcs12;
};

// Makes key and certificate for a checked request; raises Exception with the
// reason when OpenSSL fails. The password protects the PKCS#12 structure.
MadeCertificate MakeServerCertificate(const CertificateRequest& request, const std::string& password, time_t now);

// Writes "server.crt" and "server.p12" into the folder (ends with "/"), each
// replaced whole and readable by the owner only (given the folder's owner);
// false with the reason when a file could not be written.
bool WriteCertificateFiles(const MadeCertificate& made, const std::string& folder, std::string& error);

inline constexpr const char* kCertificateFileName = "server.crt";
inline constexpr const char* kPkcs12FileName = "server.p12";
