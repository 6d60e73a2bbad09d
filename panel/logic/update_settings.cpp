#include "panel/logic/update_settings.h"

#include "common/ini_file.h"

namespace {
std::string ReadOr(const std::string& iniPath, const char* key, const char* fallback) {
  const std::string value = IniReadString(kUpdateSection, key, "", iniPath);
  return value.empty() ? fallback : value;
}
}  // namespace

UpdateSettings ReadUpdateSettings(const std::string& iniPath) {
  UpdateSettings settings;
  settings.server = ReadOr(iniPath, "Server", kDefaultUpdateServer);
  settings.publicKey = ReadOr(iniPath, "PublicKey", kDefaultUpdatePublicKey);
  settings.caFile = ReadOr(iniPath, "CaFile", kDefaultUpdateCaFile);
  settings.packageKey = ReadOr(iniPath, "PackageKey", kDefaultUpdatePackageKey);
  while (!settings.server.empty() && settings.server.back() == '/') settings.server.pop_back();
  return settings;
}
