#pragma once
// The settings both programs need before the database is open, kept in
// "config.ini" (UTF-16LE INI file, section "Main") in the data folder.
#include <cstdint>
#include <string>
#include <vector>

#include "common/atomic_file.h"

class QuillbookConfig {
 public:
  std::string IniPath;   // full path of config.ini, set by Load
  int32_t WebPort = 9980;
  std::string DataDir;   // after Load or Save never empty, always ends with "/"
  std::string PfxFile;   // PKCS#12 server certificate
  bool HTTPS = false;
  std::string CertPW;    // plain in memory, stored salted and encrypted
  bool OnlyLocal = false;
  int32_t NoEmail = 0;   // 0 send, 2 simulate failure, other simulate success
  // The keys of section "Main" that the last Load could not read (they hold
  // their defaults); Save leaves them in the file as they are.
  std::vector<std::string> UnreadKeys;

  QuillbookConfig() = default;

  // directory ends with "/"; both programs pass DefaultDataDir(). Creates the
  // file with the current values when missing, then reads section "Main".
  // The optional key "CryptKey" replaces the built-in key text of the salted
  // encryption (SetSaltedEncryptionKey) before CertPW is decrypted.
  // Every key that reads correctly is read; then a malformed Boolean or
  // integer raises EConvertError naming each such key and the file; a file
  // that cannot be read, is not an INI file, lacks the section "Main" or is
  // cut short (a certificate without its HTTPS switch) raises Exception
  // naming the file. DataDir is set (fallback applied) on every path.
  void Load(const std::string& directory);

  // Writes DataDir, WebPort, PfxFile, HTTPS and CertPW, except the unread
  // keys, to section "Main" in one replacement of the file; every other key
  // and section stays. False, with the file unchanged, when it could not be
  // written.
  // The file gets the owner when one is given.
  bool Save(const FileOwner* owner = nullptr);

  // An empty DataDir becomes DefaultDataDir(); a "/" is appended when missing.
  void ApplyDataDirFallback();
};
