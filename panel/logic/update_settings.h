#pragma once
// Where the online update comes from and how it is checked: section "Update"
// of config.ini. Every default is declared here and nowhere else.
#include <string>

struct UpdateSettings {
  // The update server's base address; the files are "/update/zq.ver" and
  // "/update/zq.upd" below it. Only https is accepted.
  std::string server;
  // The Ed25519 public key (base64 of its DER SubjectPublicKeyInfo) that
  // must have signed every package.
  std::string publicKey;
  // A file of trusted certificates (PEM) for the server; empty: the system's.
  std::string caFile;
  // The key text of the package encryption.
  std::string packageKey;
};

inline constexpr const char* kUpdateSection = "Update";
inline constexpr const char* kDefaultUpdateServer = "https://update.plandoru.invalid";
inline constexpr const char* kDefaultUpdatePublicKey = "MCowBQYDK2VwAyEAcrYCYehG+aJ6US3ztAqnDN/Wc+HtkK1rOthvXgMXNXU=";
inline constexpr const char* kDefaultUpdateCaFile = "";
inline constexpr const char* kDefaultUpdatePackageKey = "qmtr4wxhpe;k72fzc615nqwua";

// Keys "Server", "PublicKey", "CaFile", "PackageKey"; a missing or empty key
// takes its default.
UpdateSettings ReadUpdateSettings(const std::string& iniPath);
