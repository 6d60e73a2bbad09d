// The server certificate maker: what the form accepts, the subject values,
// the validity days, and a certificate and PKCS#12 file as browsers and
// OpenSSL 3 (without its legacy module) take them.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>

#include "panel/logic/certificate_maker.h"
#include "panel/logic/pkcs12_info.h"
#include "panel/logic/run_capture.h"
#include "tests/common/temp_dir.h"

namespace {

// An empty part between two slashes is kept and a trailing one is dropped: "Sales//East" gives
// three values, "Sales/" only one. Empty text gives no values at all, and blanks are not trimmed.
TEST(CertificateMaker, SubjectTextsSplitAtSlashes) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
  } cases[] = {{"", {}},
               {"Sales", {"Sales"}},
               {"Sales/East", {"Sales", "East"}},
               {"Sales//East", {"Sales", "", "East"}},
               {"Sales/", {"Sales"}},
               {"  ", {"  "}}};
  for (const Case& c : cases) EXPECT_EQ(SplitSubjectValues(c.text), c.values) << c.text;
}

// An empty problem text means the form is accepted. Each refused row breaks a single field, so the
// message expected does not depend on the order in which the fields are checked.
TEST(CertificateMaker, FormRefusesWhatNoCertificateCanHold) {
  struct Case {
    std::string commonName, country, email, validity;
    const char* problem;
  } cases[] = {
      {"host", "", "", "365", ""},
      {"   ", "DE", "admin@example.com", "1", ""},  // blanks count as a name
      {"", "", "", "365", "Common name is not filled in."},
      {"host", "Germany", "", "365", "The country must be given as two capital letters (for example DE)."},
      {"host", "de", "", "365", "The country must be given as two capital letters (for example DE)."},
      {"host", "", "a b@example.com", "365", "The e-mail address is not valid."},
      {"host", "", "admin", "365", "The e-mail address is not valid."},
      {"host", "", "", "abc", "The validity must be a whole number of days from 1 to 3650."},
      {"host", "", "", "0", "The validity must be a whole number of days from 1 to 3650."},
      {"host", "", "", "-1", "The validity must be a whole number of days from 1 to 3650."},
      {"host", "", "", "100000", "The validity must be a whole number of days from 1 to 3650."},
  };
  for (const Case& c : cases) {
    // A fresh request for each row: the fields the table does not name, such as the organization,
    // keep their defaults.
    CertificateRequest request;
    request.commonName = c.commonName;
    request.country = c.country;
    request.email = c.email;
    request.validityText = c.validity;
    EXPECT_EQ(CheckCertificateRequest(request), c.problem) << c.commonName << "|" << c.country << "|" << c.email
                                                           << "|" << c.validity;
  }
}

// The start is the given time rounded down to midnight UTC, and the end lies whole days of 86400
// seconds after it. 23:30 is 84600 seconds into the day, so 1797291000 becomes 1797206400.
TEST(CertificateMaker, ValidityStartsAtTheUtcDay) {
  // 2026-12-14 23:30 UTC and 00:30 UTC the day after.
  const time_t lateEvening = 1797291000;
  const Validity first = ValidityFor(lateEvening, 365);
  EXPECT_EQ(first.notBefore, 1797206400);  // 2026-12-14 00:00:00Z
  EXPECT_EQ(first.notAfter, first.notBefore + 365 * 86400);
  // One hour later is past midnight, so the start moves by a full day although the time moved by
  // only 3600 seconds.
  EXPECT_EQ(ValidityFor(lateEvening + 3600, 1).notBefore, first.notBefore + 86400);
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Gives null when the bytes are no certificate, so callers assert the result before using it. The
// returned pointer frees the certificate.
X509Ptr ParseDer(const std::string& der) {
  // d2i_X509 moves the pointer it is given past what it has read, so it gets a local one.
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
}

// Passes on the output alone, not how the program ended: a failed run shows only by the texts its
// caller then misses.
std::string Text(const std::vector<std::string>& argv) {
  return RunAndCapture(argv, std::chrono::seconds(60)).output;
}

// One certificate, made before the first test of the suite, serves all its tests; none of them
// replaces it, so they can run in any order.
class MadeCertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CertificateRequest request;
    request.commonName = "büro.example";  // not a host name: no DNS entry
    request.organization = "Sales/East";
    request.orgUnit = "IT";
    request.email = "admin@example.com";
    request.country = "DE";
    request.locality = "Köln";
    request.validityText = "30";
    // The fixed time, 23:30 UTC on 2026-12-14, makes the dates in the certificate predictable.
    made = new MadeCertificate(MakeServerCertificate(request, "S3cret pass", 1797291000));
  }
  static void TearDownTestSuite() { delete made; }
  static MadeCertificate* made;
};
MadeCertificate* MadeCertificateTest::made = nullptr;

TEST_F(MadeCertificateTest, CertificateIsAServerCertificateNotAnAuthority) {
  X509Ptr certificate = ParseDer(made->certificateDer);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(X509_get_version(certificate.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(certificate.get())), 2048);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.get());
  // ASN1_INTEGER_get gives -1 for a number too large for a long, so this also demands a serial
  // that fits in one.
  EXPECT_GT(ASN1_INTEGER_get(serial), 0);
  EXPECT_EQ(X509_check_ca(certificate.get()), 0);
  // Only the server bit is compared; further usages would not matter here.
  EXPECT_EQ(X509_get_extended_key_usage(certificate.get()) & XKU_SSL_SERVER, static_cast<uint32_t>(XKU_SSL_SERVER));
  // The request names no address, so this one has to come from the maker itself. The result 1 is a
  // match, 0 is none and a negative number an error.
  EXPECT_EQ(X509_check_ip_asc(certificate.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_email(certificate.get(), "admin@example.com", 0, 0), 1);
}

// Entries are compared in the order they have in the certificate, so the slash in "Sales/East"
// must yield two neighbouring organization entries.
TEST_F(MadeCertificateTest, SubjectKeepsOrderTypesAndSeveralValues) {
  X509Ptr certificate = ParseDer(made->certificateDer);
  ASSERT_TRUE(certificate);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  std::vector<std::pair<int, std::string>> entries;
  std::vector<int> types;
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    // The length is passed along because the data of an ASN1_STRING need not end in a zero byte.
    entries.emplace_back(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)),
                         std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data)));
    types.push_back(ASN1_STRING_type(data));
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {NID_commonName, "büro.example"}, {NID_countryName, "DE"},          {NID_organizationName, "Sales"},
      {NID_organizationName, "East"},   {NID_organizationalUnitName, "IT"}, {NID_localityName, "Köln"},
      {NID_pkcs9_emailAddress, "admin@example.com"}};
  EXPECT_EQ(entries, expected);
  // The country is a PrintableString and the e-mail address an IA5String, as their standards
  // define them; the other values are UTF-8, which "Köln" and "büro" need.
  EXPECT_EQ(types, (std::vector<int>{V_ASN1_UTF8STRING, V_ASN1_PRINTABLESTRING, V_ASN1_UTF8STRING, V_ASN1_UTF8STRING,
                                     V_ASN1_UTF8STRING, V_ASN1_UTF8STRING, V_ASN1_IA5STRING}));
  char notBefore[32] = "", notAfter[32] = "";
  const ASN1_TIME* before = X509_get0_notBefore(certificate.get());
  const ASN1_TIME* after = X509_get0_notAfter(certificate.get());
  std::snprintf(notBefore, sizeof(notBefore), "%.*s", ASN1_STRING_length(before), ASN1_STRING_get0_data(before));
  std::snprintf(notAfter, sizeof(notAfter), "%.*s", ASN1_STRING_length(after), ASN1_STRING_get0_data(after));
  // The form is YYMMDDHHMMSSZ. The start is midnight although the certificate was made at 23:30,
  // and 30 days on from 14 December is 13 January.
  EXPECT_STREQ(notBefore, "261214000000Z");
  EXPECT_STREQ(notAfter, "270113000000Z");
}

TEST_F(MadeCertificateTest, Pkcs12OpensWithItsPasswordOnlyAndUsesModernEncryption) {
  const Pkcs12Info info = InspectPkcs12(made->pkcs12, "S3cret pass");
  ASSERT_TRUE(info.loaded) << info.error;
  // The display name shows the organization as it was typed, not split at the slash, and ends in a
  // blank.
  EXPECT_EQ(info.displayName, "CN=\"büro.example\" O=\"Sales/East\" OU=\"IT\" ");
  const Pkcs12Info wrong = InspectPkcs12(made->pkcs12, "wrong");
  EXPECT_FALSE(wrong.loaded);
  EXPECT_FALSE(wrong.error.empty());
  EXPECT_FALSE(InspectPkcs12("not a pkcs12 file", "").loaded);

  // The stock OpenSSL 3 tool, without its legacy module, reads the file and
  // names AES-256 with PBKDF2 and a SHA-256 MAC.
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteCertificateFiles(*made, dir.path(), error)) << error;
  const std::string info3 = Text({"openssl", "pkcs12", "-in", dir.path() + "server.p12", "-info", "-noout",
                                  "-passin", "pass:S3cret pass"});
  EXPECT_NE(info3.find("MAC: sha256"), std::string::npos) << info3;
  EXPECT_NE(info3.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info3;
  // Empty output would pass this check and the next as well; the two above, which need text to be
  // found, rule that out.
  EXPECT_EQ(info3.find("RC2"), std::string::npos) << info3;
  EXPECT_EQ(info3.find("3DES"), std::string::npos) << info3;
  // The .crt file holds the DER bytes unchanged, not a PEM text.
  EXPECT_EQ(ReadFileBytes(dir.path() + "server.crt"), made->certificateDer);
}

}  // namespace
