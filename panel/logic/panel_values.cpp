#include "panel/logic/panel_values.h"

#include "common/ini_file.h"
#include "common/numbers.h"

std::string PanelFileVersion() { return PLANDORU_FILE_VERSION; }

std::string VersionInformationText() { return "Merrow Plandoru\r\nVersion " + PanelFileVersion(); }

std::string WebInterfaceUrl(const QuillbookConfig& config) {
  return std::string(config.HTTPS ? "https" : "http") + "://127.0.0.1:" + std::to_string(config.WebPort) + "/";
}

bool WriteStoppedForUpdateMark(const std::string& iniPath, bool stopped) {
  return IniWriteString("Update", "StoppedForUpdate", stopped ? "1" : "", iniPath);
}

bool TakeStoppedForUpdateMark(const std::string& iniPath) {
  if (StrToInt64Def(IniReadString("Update", "StoppedForUpdate", "", iniPath), 0) != 1) return false;
  WriteStoppedForUpdateMark(iniPath, false);
  return true;
}
