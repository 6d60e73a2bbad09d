/*
 * Decodes a PKCS#12 structure, opens it with the password and describes the subject of its
 * certificate. The file variant reads all bytes and passes them to the in-memory variant, so both
 * judge alike. Failures come back as text in the result, with OpenSSL's own reason added where
 * there is one.
 */
#include "panel/logic/pkcs12_info.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "panel/logic/openssl_support.h"

namespace {

// Every value of the attribute, several joined by "/" as the certificate
// form takes them.
std::optional<std::string> Values(X509_NAME* name, int nid) {
  std::string joined;
  bool any = false;
  // The search resumes after index i, starting at -1, and a negative result ends it. Two units "A"
  // and "B" give "A/B".
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (any) joined += "/";
    // A value that cannot be converted has a negative length and adds no text, yet it still counts
    // as present and keeps its separator.
    if (length > 0) joined.append(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

std::string DisplayName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  std::string text;
  const struct {
    int nid;
    const char* key;
  } parts[] = {{NID_commonName, "CN"}, {NID_organizationName, "O"}, {NID_organizationalUnitName, "OU"}};
  for (const auto& part : parts) {
    const std::optional<std::string> value = Values(subject, part.nid);
    // Absent attributes are skipped, and each part ends with a blank, so the text does too.
    if (value) text += std::string(part.key) + "=\"" + *value + "\" ";
  }
  return text;
}

}  // namespace

Pkcs12Info InspectPkcs12(const std::string& bytes, const std::string& password) {
  // Must come before parsing, since the older ciphers are found only once the legacy provider is
  // loaded.
  LoadPanelCryptoProviders();
  Pkcs12Info info;
  // The BIO reads straight from bytes without copying them, so bytes has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                              BIO_free);
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_bio(in.get(), nullptr), PKCS12_free);
  if (!p12) {
    info.error = TakeOpenSslError("The file is not a PKCS#12 file");
    return info;
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  // The decoding above needs no password; this is the first step that uses it.
  if (!PKCS12_parse(p12.get(), password.c_str(), &key, &certificate, &chain)) {
    info.error = TakeOpenSslError("The PKCS#12 file cannot be opened (wrong password or damaged file)");
    return info;
  }
  // Parsing also succeeds for a file that holds only certificates, so both pointers need checking.
  if (key == nullptr || certificate == nullptr) {
    info.error = "The PKCS#12 file holds no private key with its certificate";
  } else {
    info.loaded = true;
    info.displayName = DisplayName(certificate);
  }
  // These three are owned here after a successful parse, and the free functions accept null.
  EVP_PKEY_free(key);
  X509_free(certificate);
  sk_X509_pop_free(chain, X509_free);
  return info;
}

Pkcs12Info InspectPkcs12File(const std::string& path, const std::string& password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Pkcs12Info info;
    info.error = "Cannot open file " + path;
    return info;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return InspectPkcs12(bytes, password);
}
