/*
 * Supplies the panel's short texts and moves its settings between config.ini and the dialogs.
 * Loading resolves the given folder, reads the configuration and resolves its data folder, and it
 * turns a failure into a message for the user instead of an exception. Saving after the dialog
 * first trims the list of unread keys and then goes through the plain save. Both the plain save
 * and the update mark look up the owner of the ini file's folder and hand it to the writer.
 */
#include "panel/logic/panel_values.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/ini_file.h"
#include "common/numbers.h"
#include "panel/logic/file_owner.h"

std::string PanelFileVersion() { return PLANDORU_FILE_VERSION; }

std::string VersionInformationText() { return "Merrow Plandoru\r\nVersion " + PanelFileVersion(); }

std::string WebInterfaceUrl(const QuillbookConfig& config) {
  return std::string(config.HTTPS ? "https" : "http") + "://127.0.0.1:" + std::to_string(config.WebPort) + "/";
}

namespace {
// Keeps the slash: "/srv/config.ini" gives "/srv/", and a bare "config.ini" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}
}  // namespace

std::string ResolvedFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return folder;
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet, and with ec a failure falls
  // back to the folder as given.
  std::string resolved = std::filesystem::weakly_canonical(folder, ec).string();
  if (ec || resolved.empty()) return folder;
  // An existing folder comes out without its final slash, but file names are appended directly to
  // folders.
  if (resolved.back() != '/') resolved += '/';
  return resolved;
}

std::string LoadPanelSettings(QuillbookConfig& config, const std::string& folder) {
  // The administrator reads the folders as they are, not as the program
  // found them ("bin/../data/").
  struct ResolveDataDir {
    QuillbookConfig& config;
    // A destructor does this so that it happens on the normal return and on the one from the catch
    // block alike.
    ~ResolveDataDir() { config.DataDir = ResolvedFolder(config.DataDir); }
  } resolve{config};
  try {
    config.Load(ResolvedFolder(folder));
  } catch (const std::exception& e) {
    std::string text = std::string("config.ini could not be read completely: ") + e.what();
    if (!config.UnreadKeys.empty()) {
      text += "\n\nThese settings keep their defaults here, and the file keeps them as they are until you set "
              "them in Settings:";
      for (const std::string& key : config.UnreadKeys) text += " " + key;
    }
    // access must run just before the errno test, which reads its result; a permission problem
    // replaces the whole text, including the list of keys.
    if (geteuid() != 0 && access(config.IniPath.c_str(), R_OK) != 0 && errno == EACCES) {
      text = "The settings file " + config.IniPath +
             " cannot be read: permission denied. The control panel needs root rights (start it with sudo or "
             "pkexec).";
    }
    return text;
  }
  return "";
}

bool SavePanelSettings(QuillbookConfig& config, const QuillbookConfig& asLoaded) {
  // A key that could not be read is written once the settings dialog has
  // changed it, never with the default that stood in for it.
  auto changed = [&](const std::string& key) {
    if (key == "DataDir") return config.DataDir != asLoaded.DataDir;
    if (key == "WebPort") return config.WebPort != asLoaded.WebPort;
    if (key == "PfxFile") return config.PfxFile != asLoaded.PfxFile;
    if (key == "HTTPS") return config.HTTPS != asLoaded.HTTPS;
    if (key == "CertPW") return config.CertPW != asLoaded.CertPW;
    return false;
  };
  // If WebPort was unread and stands at its default, changing it in the dialog takes it off the
  // list and it gets written; left alone, it stays listed and the file keeps its text.
  std::erase_if(config.UnreadKeys, changed);
  return SavePanelSettings(config);
}

bool SavePanelSettings(QuillbookConfig& config) {
  const std::optional<FileOwner> owner = FolderOwner(FolderOf(config.IniPath));
  // Without a known owner the writer gets a null pointer.
  return config.Save(owner ? &*owner : nullptr);
}

bool WriteStoppedForUpdateMark(const std::string& iniPath, bool stopped) {
  const std::optional<FileOwner> owner = FolderOwner(FolderOf(iniPath));
  return IniWriteString("Update", "StoppedForUpdate", stopped ? "1" : "", iniPath, owner ? &*owner : nullptr);
}

bool TakeStoppedForUpdateMark(const std::string& iniPath) {
  // Only a mark found set causes a write; any other number leaves the file untouched.
  if (StrToInt64Def(IniReadString("Update", "StoppedForUpdate", "", iniPath), 0) != 1) return false;
  WriteStoppedForUpdateMark(iniPath, false);
  return true;
}
