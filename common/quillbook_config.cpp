#include "common/quillbook_config.h"

#include <sys/stat.h>

#include "common/errors.h"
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
  // A missing file is created with the defaults; a file that exists but is
  // damaged is never read as defaults (a cut file would serve the wrong
  // port, or plain HTTP instead of HTTPS).
  // (A file that cannot be created leaves the defaults; the service checks
  // that the file exists before it goes on.)
  if (!FileExists(IniPath)) Save();
  // A malformed value stops the reading, but the data directory must still
  // be usable (the start routine writes its report there).
  try {
    const std::string problem = IniFormatProblem(IniPath);
    if (!problem.empty()) throw Exception("The settings file " + IniPath + " is damaged: " + problem);
    if (FileExists(IniPath) && !IniSectionExists(kSection, IniPath)) {
      throw Exception("The settings file " + IniPath + " has no [" + kSection + "] section");
    }
    auto read = [this](const char* key, const char* defaultValue) {
      return IniReadString(kSection, key, defaultValue, IniPath);
    };
    // A value that does not convert names its key and its file.
    auto convert = [this](const char* key, auto conversion) {
      try {
        return conversion();
      } catch (const EConvertError& e) {
        throw EConvertError(std::string(e.what()) + " (setting " + key + " in " + IniPath + ")");
      }
    };
    SetSaltedEncryptionKey(read("CryptKey", ""));
    DataDir = read("DataDir", "");
    WebPort = convert("WebPort", [&] { return StrToInt(read("WebPort", "80")); });
    PfxFile = read("PfxFile", "");
    // Saved in one group in this order: a certificate without its switch
    // is a file cut short before the switch.
    const std::string https = read("HTTPS", "");
    if (https.empty() && !PfxFile.empty()) {
      throw Exception("The settings file " + IniPath + " is damaged: PfxFile is set but HTTPS is missing");
    }
    HTTPS = convert("HTTPS", [&] { return StrToBool(https.empty() ? "0" : https); });
    CertPW = DecryptAndUnsalt(read("CertPW", ""));
    OnlyLocal = convert("OnlyLocal", [&] { return StrToBool(read("OnlyLocal", "0")); });
    NoEmail = convert("NoEmail", [&] { return StrToInt(read("NoEmail", "0")); });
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
