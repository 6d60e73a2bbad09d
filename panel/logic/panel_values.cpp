#include "panel/logic/panel_values.h"

#include "common/ini_file.h"
#include "common/numbers.h"
#include "panel/logic/file_owner.h"

std::string PanelFileVersion() { return PLANDORU_FILE_VERSION; }

std::string VersionInformationText() { return "Merrow Plandoru\r\nVersion " + PanelFileVersion(); }

std::string WebInterfaceUrl(const QuillbookConfig& config) {
  return std::string(config.HTTPS ? "https" : "http") + "://127.0.0.1:" + std::to_string(config.WebPort) + "/";
}

namespace {
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}
}  // namespace

std::string LoadPanelSettings(QuillbookConfig& config, const std::string& folder) {
  try {
    config.Load(folder);
  } catch (const std::exception& e) {
    return std::string("config.ini could not be read completely: ") + e.what();
  }
  return "";
}

bool SavePanelSettings(QuillbookConfig& config) {
  if (!config.Save()) return false;
  OwnLikeFolder(config.IniPath, FolderOf(config.IniPath));
  return true;
}

bool WriteStoppedForUpdateMark(const std::string& iniPath, bool stopped) {
  if (!IniWriteString("Update", "StoppedForUpdate", stopped ? "1" : "", iniPath)) return false;
  OwnLikeFolder(iniPath, FolderOf(iniPath));
  return true;
}

bool TakeStoppedForUpdateMark(const std::string& iniPath) {
  if (StrToInt64Def(IniReadString("Update", "StoppedForUpdate", "", iniPath), 0) != 1) return false;
  WriteStoppedForUpdateMark(iniPath, false);
  return true;
}
