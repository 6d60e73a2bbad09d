#pragma once
// Where the online update comes from and how it is checked. config.ini
// (section "Update") names the server and the CA only: the service account
// owns that file, so nothing in it may decide which packages are trusted.
// The signing key is built in, or lies beside the program in a file that
// only root can change. Every default is declared here and nowhere else.
#include <string>

struct UpdateSettings {
  // The update server's base address; the files are "/update/zq.ver" and
  // "/update/zq.upd" below it. Only https is accepted.
  std::string server;
  // The Ed25519 public key (base64 of its DER SubjectPublicKeyInfo) that
  // must have signed every package.
  std::string publicKey;
  // Why no key can be trusted ("" when publicKey is the one to use): the key
  // file beside the program can be changed by others than root.
  std::string keyProblem;
  // A file of trusted certificates (PEM) for the server; empty: the system's.
  std::string caFile;
  // The key text of the package encryption.
  std::string packageKey;
};

inline constexpr const char* kUpdateSection = "Update";
inline constexpr const char* kDefaultUpdateServer = "https://update.plandoru.invalid";
inline constexpr const char* kDefaultUpdatePublicKey = "MCowBQYDK2VwAyEAcrYCYehG+aJ6US3ztAqnDN/Wc+HtkK1rOthvXgMXNXU=";
inline constexpr const char* kDefaultUpdateCaFile = "";
inline constexpr const char* kUpdatePackageKey = "qmtr4wxhpe;k72fzc615nqwua";
// In the program folder: a PEM public key ("-----BEGIN PUBLIC KEY-----")
// that replaces the built-in one, trusted only while root alone can change
// it (the file, its folder and every folder above).
inline constexpr const char* kUpdateKeyFileName = "update_key.pem";

// "Server" and "CaFile" of config.ini (a missing or empty key takes its
// default); the key from programDir (ends with "/") + kUpdateKeyFileName or
// the built-in one.
UpdateSettings ReadUpdateSettings(const std::string& iniPath, const std::string& programDir);

// Why root is not the only one who can change the file ("" when it is), in
// plain words: it is a link, not root's, writable by its group or by
// everybody, or a folder on its way up is (a world-writable folder with the
// sticky bit lets nobody else replace root's entries and counts as safe).
std::string RootOnlyFileProblem(const std::string& path);
