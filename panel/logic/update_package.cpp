/*
 * Fetches the version file and the package, and turns a package into an installer. DownloadUpdate
 * passes the fetched body to VerifyUpdatePackage, which goes through size, signature and
 * decryption in that order and stops at the first failure. DownloadUpdate needs the info that
 * CheckForUpdate has parsed, since it carries the size, version and signature the package is
 * measured against. Failures come back as text in the result.
 */
#include "panel/logic/update_package.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "common/aes.h"
#include "common/numbers.h"
#include "panel/logic/https_fetch.h"

namespace {

constexpr long kVersionFileSeconds = 60;
constexpr long kPackageSeconds = 30 * 60;
constexpr const char* kWrongPackageSize = "The update package does not have the announced size.";

bool DecodeBase64(const std::string& text, std::string& bytes) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  if (!ctx) return false;
  // Four characters give three bytes, and the extra 3 cover an incomplete group: 10 characters get
  // 10 / 4 * 3 + 3 = 9 bytes. The resize at the end cuts the buffer to what was decoded.
  bytes.assign(text.size() / 4 * 3 + 3, '\0');
  int length = 0;
  int tail = 0;
  EVP_DecodeInit(ctx.get());
  // EVP_DecodeUpdate returns -1 for bad input and 0 or 1 otherwise, 0 at the end of the data, so
  // only a negative result is a failure.
  if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(bytes.data()) + length, &tail) < 0) {
    return false;
  }
  bytes.resize(static_cast<size_t>(length + tail));
  return true;
}

}  // namespace

bool VerifyUpdateSignature(const std::string& publicKeyBase64, const std::string& version,
                           const std::string& package, const std::string& signatureBase64) {
  std::string keyDer, signature;
  if (!DecodeBase64(publicKeyBase64, keyDer) || !DecodeBase64(signatureBase64, signature) || signature.empty()) {
    return false;
  }
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(keyDer.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PUBKEY(nullptr, &cursor, static_cast<long>(keyDer.size())), EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest and needs the message in one piece, so the digest is null and
  // the text is joined before a single EVP_DigestVerify call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  const std::string message = version + "\n" + package;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool DecryptUpdatePackage(const std::string& package, const std::string& keyText, std::string& installer,
                          std::string& error) {
  if (package.size() < 4) {
    error = "The update package is too short.";
    return false;
  }
  // An installer of 20 bytes fills two blocks of 16, so its package has 4 + 32 = 36 bytes.
  // encrypted is then 32 and length 20, and the resize after decryption drops the 12 bytes of
  // filling.
  const size_t encrypted = package.size() - 4;
  if (encrypted % 16 != 0) {
    error = "Invalid argument";
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());
  const uint32_t length = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                          uint32_t{bytes[3]} << 24;
  if (length > encrypted) {
    error = "The update package is shorter than its installer.";
    return false;
  }
  uint8_t key[32] = {};
  for (size_t i = 0; i < keyText.size() && i < sizeof(key); ++i) key[i] = static_cast<uint8_t>(keyText[i]);
  AesRoundKeys roundKeys;
  const int rounds = AesKeySetupDecrypt(roundKeys, key, 256);
  std::string plain(encrypted, '\0');
  for (size_t offset = 0; offset < encrypted; offset += 16) {
    AesDecryptBlock(roundKeys, rounds, bytes + 4 + offset, reinterpret_cast<uint8_t*>(plain.data()) + offset);
  }
  plain.resize(length);
  // installer is written only here, so a failure leaves the caller's string as it was.
  installer = std::move(plain);
  return true;
}

UpdateCheck CheckForUpdate(const UpdateSettings& settings, const std::string& installedVersion,
                           const std::atomic<bool>* cancel, const FetchProgress& progress) {
  UpdateCheck check;
  if (!settings.keyProblem.empty()) {
    check.error = check.reason = settings.keyProblem;
    return check;
  }
  FetchLimits limits;
  limits.totalSeconds = kVersionFileSeconds;
  const FetchResult fetched = HttpsGet(settings.server + "/update/zq.ver", settings.caFile, limits, cancel, progress);
  if (!fetched.ok) {
    check.cancelled = fetched.cancelled;
    check.error = fetched.error;
    check.reason = fetched.reason;
    return check;
  }
  // ok says that the file was fetched, not that it names a version; without one, IsNewer returns
  // false.
  check.ok = true;
  check.info.Text = fetched.body;
  check.info.InstalledVersion = installedVersion;
  check.info.Parse();
  return check;
}

VerifiedInstaller VerifyUpdatePackage(const UpdateSettings& settings, const TUpdateInfo& info,
                                      const std::string& package) {
  VerifiedInstaller result;
  if (!settings.keyProblem.empty()) {
    result.error = settings.keyProblem;
    return result;
  }
  if (static_cast<int64_t>(package.size()) != StrToInt64Def(info.PackageSize, -1)) {
    result.error = kWrongPackageSize;
    return result;
  }
  if (!VerifyUpdateSignature(settings.publicKey, info.ServerVersion, package, info.PackageSignature)) {
    result.error = "The signature of the update package is not valid.";
    return result;
  }
  result.ok = DecryptUpdatePackage(package, settings.packageKey, result.installer, result.error);
  return result;
}

VerifiedInstaller DownloadUpdate(const UpdateSettings& settings, const TUpdateInfo& info,
                                 const std::atomic<bool>* cancel, const FetchProgress& progress) {
  VerifiedInstaller result;
  const int64_t size = StrToInt64Def(info.PackageSize, -1);
  // 4 bytes are the least DecryptUpdatePackage takes. The range is checked before the request, so
  // a size outside it starts no transfer.
  if (size < 4 || size > kMaxPackageBytes) {
    result.error = "The update server announces no valid package size.";
    return result;
  }
  FetchLimits limits;
  limits.totalSeconds = kPackageSeconds;
  // With the announced size as the limit, a longer body comes back as tooLarge and a shorter one
  // fails in VerifyUpdatePackage, both with the same message.
  limits.maxBytes = size;
  const FetchResult fetched = HttpsGet(settings.server + "/update/zq.upd", settings.caFile, limits, cancel, progress);
  if (!fetched.ok) {
    result.cancelled = fetched.cancelled;
    if (fetched.tooLarge) {
      result.error = kWrongPackageSize;
    } else {
      result.error = fetched.reason.empty() ? fetched.error : fetched.reason;
    }
    return result;
  }
  return VerifyUpdatePackage(settings, info, fetched.body);
}
