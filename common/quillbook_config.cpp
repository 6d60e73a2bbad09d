#include "common/quillbook_config.h"

#include <sys/stat.h>

#include "common/ini_file.h"
#include "common/numbers.h"
#include "common/program_dir.h"
#include "common/salted_encryption.h"

namespace {
constexpr const char* kSection = "Main";

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
}  // namespace

void QuillbookConfig::Load(const std::string& directory) {
  IniPath = directory + "config.ini";
  if (!FileExists(IniPath)) Save();
  // A malformed value stops the reading, but the data directory must still
  // be usable (the start routine writes its report there).
  try {
    SetSaltedEncryptionKey(IniReadString(kSection, "CryptKey", "", IniPath));
    DataDir = IniReadString(kSection, "DataDir", "", IniPath);
    WebPort = LeadingInt(IniReadString(kSection, "WebPort", "80", IniPath));
    PfxFile = IniReadString(kSection, "PfxFile", "", IniPath);
    HTTPS = StrToBool(IniReadString(kSection, "HTTPS", "0", IniPath));
    CertPW = DecryptAndUnsalt(IniReadString(kSection, "CertPW", "", IniPath));
    OnlyLocal = StrToBool(IniReadString(kSection, "OnlyLocal", "0", IniPath));
    NoEmail = StrToInt(IniReadString(kSection, "NoEmail", "0", IniPath));
  } catch (...) {
    ApplyDataDirFallback();
    throw;
  }
  ApplyDataDirFallback();
}

bool QuillbookConfig::Save() {
  ApplyDataDirFallback();
  return IniWriteStrings(kSection,
                         {{"DataDir", DataDir},
                          {"WebPort", std::to_string(WebPort)},
                          {"PfxFile", PfxFile},
                          {"HTTPS", HTTPS ? "1" : "0"},
                          {"CertPW", SaltAndEncrypt(CertPW)}},
                         IniPath);
}

void QuillbookConfig::ApplyDataDirFallback() {
  if (DataDir.empty()) DataDir = DefaultDataDir();
  else if (DataDir.back() != '/') DataDir += '/';
}
