/*
 * Makes a self-signed X.509 server certificate with a new RSA key and packs both into a
 * password-protected PKCS#12 container. MakeServerCertificate first runs CheckCertificateRequest,
 * then fills in serial number, validity, names, public key and extensions, and signs last, since
 * the signature covers all of them. The result stays in memory as two byte strings until
 * WriteCertificateFiles stores them. OpenSSL failures become an Exception with the step's name,
 * while a failed file write is reported through a return value and an error text.
 */
#include "panel/logic/certificate_maker.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "panel/logic/file_owner.h"
#include "panel/logic/openssl_support.h"

namespace {

constexpr int kKeyBits = 2048;
// The upper limit that CheckCertificateRequest accepts and names in its message.
constexpr int kMaxValidityDays = 3650;
// Used twice: for the encryption of key and certificate, and for the MAC.
constexpr int kPkcs12Iterations = 2048;

// Makes an OpenSSL free function part of the pointer type, so the smart pointers below release
// their objects on every way out, including the exceptions thrown between the steps.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

bool IsAsciiWithoutBlanks(const std::string& text) {
  for (unsigned char c : text) {
    // The comma is refused because the e-mail address becomes part of the comma-separated list
    // built by SubjectAltNames, where it would begin another entry.
    if (c <= ' ' || c >= 0x7F || c == ',') return false;
  }
  return true;
}

// A name browsers could match: letters, digits, "-" and "." only.
bool LooksLikeHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool LooksLikeIpv4(const std::string& text) {
  in_addr address{};
  // inet_pton returns 1 only for a complete dotted address; the parsed value itself is not used.
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool ParseDays(const std::string& text, int& days) {
  // At most six digits, so the sum stays within 999999 and cannot overflow an int. The permitted
  // range is tested by the caller.
  if (text.empty() || text.size() > 6) return false;
  days = 0;
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return false;
    days = days * 10 + (c - '0');
  }
  return true;
}

void AddSubject(X509_NAME* name, int nid, const std::string& text, int type) {
  // Each part between slashes becomes an entry of its own with the same nid, so "Sales/Support" as
  // a unit gives two entries in that order. An empty text adds none.
  for (const std::string& value : SplitSubjectValues(text)) {
    if (!X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0)) {
      throw Exception(TakeOpenSslError("Error in the certificate subject"));
    }
  }
}

void AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, as it signs itself. The value "hash" takes
  // the public key from this context, so the key must be set before that extension is added.
  X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
  ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext stores a copy, so the smart pointer still frees the original.
  if (!extension || !X509_add_ext(certificate, extension.get(), -1)) {
    throw Exception(TakeOpenSslError("Error in the certificate extensions"));
  }
}

// The names a browser checks: the loopback address the panel opens, and the
// common name when it is a host name or an address.
std::string SubjectAltNames(const CertificateRequest& request) {
  std::string names = "IP:127.0.0.1";
  const std::string& cn = request.commonName;
  if (LooksLikeIpv4(cn)) {
    if (cn != "127.0.0.1") names += ",IP:" + cn;
  } else if (LooksLikeHostName(cn)) {
    names += ",DNS:" + cn;
  }
  if (!request.email.empty()) names += ",email:" + request.email;
  return names;
}

}  // namespace

std::vector<std::string> SplitSubjectValues(const std::string& text) {
  std::vector<std::string> values;
  if (text.empty()) return values;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    if (slash == std::string::npos) {
      // Nothing is added for a slash at the very end, but an empty part in the middle is kept:
      // "A/B/" gives "A" and "B", "A//B" gives "A", "" and "B".
      if (start < text.size()) values.push_back(text.substr(start));
      break;
    }
    values.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return values;
}

// Returns the message for the first problem found, or an empty text when the request can be used.
// MakeServerCertificate calls it too and throws that message.
std::string CheckCertificateRequest(const CertificateRequest& request) {
  if (request.commonName.empty()) return "Common name is not filled in.";
  // An empty country yields no parts and is accepted. "DE/AT" passes, while "DE//AT" fails on its
  // empty middle part.
  for (const std::string& value : SplitSubjectValues(request.country)) {
    if (value.size() != 2 || !std::isupper(static_cast<unsigned char>(value[0])) ||
        !std::isupper(static_cast<unsigned char>(value[1]))) {
      return "The country must be given as two capital letters (for example DE).";
    }
  }
  if (!request.email.empty() && (!IsAsciiWithoutBlanks(request.email) || request.email.find('@') == std::string::npos)) {
    return "The e-mail address is not valid.";
  }
  int days = 0;
  // ParseDays has to come first, as it fills days for the two range tests.
  if (!ParseDays(request.validityText, days) || days < 1 || days > kMaxValidityDays) {
    return "The validity must be a whole number of days from 1 to " + std::to_string(kMaxValidityDays) + ".";
  }
  return "";
}

Validity ValidityFor(time_t now, int days) {
  Validity validity;
  // Rounds down to midnight UTC, so the certificate is already valid when made and its last day
  // ends at a midnight too. For now = 100000 and 2 days: notBefore = 86400, notAfter = 86400 +
  // 172800 = 259200.
  validity.notBefore = now - now % 86400;
  validity.notAfter = validity.notBefore + static_cast<time_t>(days) * 86400;
  return validity;
}

MadeCertificate MakeServerCertificate(const CertificateRequest& request, const std::string& password, time_t now) {
  const std::string problem = CheckCertificateRequest(request);
  if (!problem.empty()) throw Exception(problem);
  LoadPanelCryptoProviders();
  int days = 0;
  // The result needs no test: CheckCertificateRequest has already parsed the same text.
  ParseDays(request.validityText, days);

  KeyPtr key(EVP_RSA_gen(kKeyBits));
  if (!key) throw Exception(TakeOpenSslError("Error in CreateKeyPair"));

  X509Ptr certificate(X509_new());
  // Extensions are allowed only in version 3 certificates.
  if (!certificate || !X509_set_version(certificate.get(), X509_VERSION_3)) {
    throw Exception(TakeOpenSslError("Error in the certificate"));
  }
  // A random positive serial number: equal serials of one issuer make
  // browsers refuse the second certificate.
  BnPtr serial(BN_new());
  // 63 bits with the top one set: the number lies between 2^62 and 2^63 - 1, so it is never zero
  // and fits eight bytes without a sign bit.
  if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) {
    throw Exception(TakeOpenSslError("Error in the certificate serial number"));
  }
  const Validity validity = ValidityFor(now, days);
  if (!ASN1_TIME_set(X509_getm_notBefore(certificate.get()), validity.notBefore) ||
      !ASN1_TIME_set(X509_getm_notAfter(certificate.get()), validity.notAfter)) {
    throw Exception(TakeOpenSslError("Error in the certificate validity"));
  }

  // Points into the certificate, which keeps ownership: the entries are added in place, and the
  // name must not be freed here.
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  AddSubject(subject, NID_commonName, request.commonName, V_ASN1_UTF8STRING);
  AddSubject(subject, NID_countryName, request.country, V_ASN1_PRINTABLESTRING);
  AddSubject(subject, NID_stateOrProvinceName, request.province, V_ASN1_UTF8STRING);
  AddSubject(subject, NID_organizationName, request.organization, V_ASN1_UTF8STRING);
  AddSubject(subject, NID_organizationalUnitName, request.orgUnit, V_ASN1_UTF8STRING);
  AddSubject(subject, NID_localityName, request.locality, V_ASN1_UTF8STRING);
  if (!request.email.empty()) AddSubject(subject, NID_pkcs9_emailAddress, request.email, V_ASN1_IA5STRING);
  // The issuer name is a copy of the subject, so this must follow the last AddSubject; an entry
  // added later would make the two names differ.
  if (!X509_set_issuer_name(certificate.get(), subject) || !X509_set_pubkey(certificate.get(), key.get())) {
    throw Exception(TakeOpenSslError("Error in the certificate"));
  }

  // A server certificate, not an authority: administrators often trust a
  // self-signed server certificate in their browsers, and a trusted CA key
  // on the server would let its holder vouch for any other site.
  AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  // digitalSignature serves the TLS key exchanges in which the server signs, keyEncipherment those
  // in which the client encrypts a secret with the server's RSA key.
  AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(certificate.get(), NID_subject_key_identifier, "hash");
  AddExtension(certificate.get(), NID_subject_alt_name, SubjectAltNames(request));

  // Must stay behind the last change to the certificate; anything altered afterwards would no
  // longer match the signature.
  if (!X509_sign(certificate.get(), key.get(), EVP_sha256())) {
    throw Exception(TakeOpenSslError("Error in SignCertificate"));
  }

  MadeCertificate made;
  // With a null pointer i2d_X509 allocates the buffer itself, which is then released with
  // OPENSSL_free. The PKCS#12 bytes below are fetched in the same way.
  unsigned char* der = nullptr;
  const int derLength = i2d_X509(certificate.get(), &der);
  if (derLength <= 0) throw Exception(TakeOpenSslError("Error in SaveCertificate"));
  made.certificateDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(derLength));
  OPENSSL_free(der);

  // Key and certificate both under AES-256-CBC (PBES2 with PBKDF2), the MAC
  // on SHA-256; the MAC is set separately to name its digest.
  P12Ptr p12(PKCS12_create(password.c_str(), "Plandoru server", key.get(), certificate.get(), nullptr,
                           NID_aes_256_cbc, NID_aes_256_cbc, kPkcs12Iterations, -1, 0));
  // The -1 given to PKCS12_create leaves the MAC out, so this call adds the only one. A null salt
  // makes OpenSSL generate a random one.
  if (!p12 || !PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, kPkcs12Iterations, EVP_sha256())) {
    throw Exception(TakeOpenSslError("Error in SavePkcs12"));
  }
  unsigned char* p12Der = nullptr;
  const int p12Length = i2d_PKCS12(p12.get(), &p12Der);
  if (p12Length <= 0) throw Exception(TakeOpenSslError("Error in SavePkcs12"));
  made.pkcs12.assign(reinterpret_cast<char*>(p12Der), static_cast<size_t>(p12Length));
  OPENSSL_free(p12Der);
  return made;
}

bool WriteCertificateFiles(const MadeCertificate& made, const std::string& folder, std::string& error) {
  // Writes the certificate first and stops at the first failure, so a false result for the second
  // file leaves the first one already written.
  for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{kCertificateFileName, &made.certificateDer},
                                    {kPkcs12FileName, &made.pkcs12}}) {
    // Folder and name are joined as they stand, with no separator added.
    const std::string path = folder + name;
    const std::optional<FileOwner> owner = FolderOwner(folder);
    // Mode 0600 lets only the file's owner read the private key, so the file is given the owner
    // found for the folder; without one, a null pointer is passed.
    if (!WriteFileAtomically(path, *bytes, 0600, owner ? &*owner : nullptr)) {
      error = "Cannot create file " + path;
      return false;
    }
  }
  return true;
}
