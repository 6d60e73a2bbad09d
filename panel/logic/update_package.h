#pragma once
// Fetching and checking an update. Nothing of a package is used before its
// size and its signature have been checked against the trusted public key;
// the package itself is the installer's length (4 bytes, little-endian)
// followed by the installer encrypted with AES-256, each 16-byte block by
// itself, under the package key text zero-padded to 32 bytes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "panel/logic/update_info.h"
#include "panel/logic/update_settings.h"

using FetchProgress = std::function<void(int64_t received, int64_t total)>;

struct UpdateCheck {
  bool ok = false;
  bool cancelled = false;
  TUpdateInfo info;  // parsed when ok
  std::string error;   // for the log
  std::string reason;  // for the administrator: why the check failed
};

// Reads the server's version file and compares it with the installed version.
UpdateCheck CheckForUpdate(const UpdateSettings& settings, const std::string& installedVersion,
                           const std::atomic<bool>* cancel, const FetchProgress& progress = {});

struct VerifiedInstaller {
  bool ok = false;
  bool cancelled = false;
  std::string installer;
  std::string error;
};

// Downloads the package the version file announced and returns the
// installer only when size and signature are right.
VerifiedInstaller DownloadUpdate(const UpdateSettings& settings, const TUpdateInfo& info,
                                 const std::atomic<bool>* cancel, const FetchProgress& progress = {});

// The checks of DownloadUpdate on a package in hand.
VerifiedInstaller VerifyUpdatePackage(const UpdateSettings& settings, const TUpdateInfo& info,
                                      const std::string& package);

// The Ed25519 signature (base64) over version + "\n" + package, against the
// public key (base64 DER SubjectPublicKeyInfo).
bool VerifyUpdateSignature(const std::string& publicKeyBase64, const std::string& version,
                           const std::string& package, const std::string& signatureBase64);

// The installer in the package; false with the reason for a package shorter
// than 4 bytes, an encrypted part that is no multiple of 16 bytes, or a
// length field beyond the encrypted part.
bool DecryptUpdatePackage(const std::string& package, const std::string& keyText, std::string& installer,
                          std::string& error);

inline constexpr int64_t kMaxPackageBytes = int64_t{512} * 1024 * 1024;
