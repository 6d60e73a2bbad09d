#include "common/quillbook_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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
  UnreadKeys.clear();
  // A missing file is created with the defaults; a file that exists but is
  // damaged is never read as defaults (a cut file would serve the wrong
  // port, or plain HTTP instead of HTTPS).
  // (A file that cannot be created leaves the defaults; the service checks
  // that the file exists before it goes on.)
  if (!FileExists(IniPath)) Save();
  // A malformed value stops the reading, but the data directory must still
  // be usable (the start routine writes its report there).
  try {
    if (FileExists(IniPath) && access(IniPath.c_str(), R_OK) != 0) {
      UnreadKeys = {"DataDir", "WebPort", "PfxFile", "HTTPS", "CertPW", "OnlyLocal", "NoEmail"};
      throw Exception("The settings file " + IniPath + " cannot be read: " + std::strerror(errno));
    }
    const std::string problem = IniFormatProblem(IniPath);
    if (!problem.empty() || (FileExists(IniPath) && !IniSectionExists(kSection, IniPath))) {
      UnreadKeys = {"DataDir", "WebPort", "PfxFile", "HTTPS", "CertPW", "OnlyLocal", "NoEmail"};
      if (!problem.empty()) throw Exception("The settings file " + IniPath + " is damaged: " + problem);
      throw Exception("The settings file " + IniPath + " has no [" + kSection + "] section");
    }
    auto read = [this](const char* key, const char* defaultValue) {
      return IniReadString(kSection, key, defaultValue, IniPath);
    };
    // Every key is read on its own: one malformed value leaves the others
    // as the file has them. It keeps its default, is named (with its file)
    // among the problems, and is not written back by Save.
    std::vector<std::string> problems;
    auto take = [&](const char* key, auto reading) {
      try {
        reading();
      } catch (const EConvertError& e) {
        UnreadKeys.push_back(key);
        problems.push_back(std::string(e.what()) + " (setting " + key + " in " + IniPath + ")");
      } catch (const std::exception& e) {
        UnreadKeys.push_back(key);
        problems.push_back(e.what());
      }
    };
    SetSaltedEncryptionKey(read("CryptKey", ""));
    DataDir = read("DataDir", "");
    take("WebPort", [&] { WebPort = StrToInt(read("WebPort", "80")); });
    PfxFile = read("PfxFile", "");
    take("HTTPS", [&] {
      // Saved in one group in this order: a certificate without its switch
      // is a file cut short before the switch.
      const std::string https = read("HTTPS", "");
      if (https.empty() && !PfxFile.empty()) {
        throw Exception("The settings file " + IniPath + " is damaged: PfxFile is set but HTTPS is missing");
      }
      HTTPS = StrToBool(https.empty() ? "0" : https);
    });
    take("CertPW", [&] { CertPW = DecryptAndUnsalt(read("CertPW", "")); });
    take("OnlyLocal", [&] { OnlyLocal = StrToBool(read("OnlyLocal", "0")); });
    take("NoEmail", [&] { NoEmail = StrToInt(read("NoEmail", "0")); });
    if (!problems.empty()) {
      std::string all = problems.front();
      for (size_t i = 1; i < problems.size(); ++i) all += "; " + problems[i];
      // The first malformed value decides the type of the error.
      if (problems.front().find(" is damaged: ") != std::string::npos) throw Exception(all);
      throw EConvertError(all);
    }
  } catch (...) {
    ApplyDataDirFallback();
    throw;
  }
  ApplyDataDirFallback();
}

bool QuillbookConfig::Save(const FileOwner* owner) {
  ApplyDataDirFallback();
  const std::pair<const char*, std::string> keys[] = {{"DataDir", DataDir},
                                                      {"WebPort", std::to_string(WebPort)},
                                                      {"PfxFile", PfxFile},
                                                      {"HTTPS", HTTPS ? "1" : "0"},
                                                      {"CertPW", SaltAndEncrypt(CertPW)}};
  IniValues values;
  for (const auto& [key, value] : keys) {
    if (std::find(UnreadKeys.begin(), UnreadKeys.end(), key) == UnreadKeys.end()) values.emplace_back(key, value);
  }
  if (values.empty()) return true;
  return IniWriteStrings(kSection, values, IniPath, owner);
}

void QuillbookConfig::ApplyDataDirFallback() {
  if (DataDir.empty()) DataDir = DefaultDataDir();
  else if (DataDir.back() != '/') DataDir += '/';
}
