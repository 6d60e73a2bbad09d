#pragma once
// The settings both programs need before the database is open, kept in
// "config.ini" (UTF-16LE INI file, section "Main") in the data folder.
#include <cstdint>
#include <string>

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

  QuillbookConfig() = default;

  // directory ends with "/"; both programs pass DefaultDataDir(). Creates the
  // file with the current values when missing, then reads section "Main".
  // The optional key "CryptKey" replaces the built-in key text of the salted
  // encryption (SetSaltedEncryptionKey) before CertPW is decrypted.
  // A malformed Boolean or integer raises EConvertError naming the key and
  // the file; a file that is not an INI file, lacks the section "Main" or is
  // cut short (a certificate without its HTTPS switch) raises Exception
  // naming the file. DataDir is set (fallback applied) on every path.
  void Load(const std::string& directory);

  // Writes DataDir, WebPort, PfxFile, HTTPS and CertPW to section "Main" in
  // one replacement of the file; every other key and section stays. False,
  // with the file unchanged, when it could not be written.
  bool Save();

  // An empty DataDir becomes DefaultDataDir(); a "/" is appended when missing.
  void ApplyDataDirFallback();
};
