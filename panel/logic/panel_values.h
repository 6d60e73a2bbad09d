#pragma once
// Small values of the control panel: its version, the address of the web
// interface, the mark of a service stopped for an update.
#include <string>

#include "common/quillbook_config.h"

// The file version of the program, "1.5.5.0".
std::string PanelFileVersion();
// The text of "Version information".
std::string VersionInformationText();

// "https://127.0.0.1:" or "http://127.0.0.1:" + the web port + "/".
std::string WebInterfaceUrl(const QuillbookConfig& config);

// An absolute folder without links, "." or ".." (ends with "/"); a relative
// one is left as it is.
std::string ResolvedFolder(const std::string& folder);

// Loads config.ini from the folder (made with its defaults when missing).
// A malformed value must not lock the administrator out of the tool that
// repairs it: every other key is read, the malformed ones keep their
// defaults, and the reason, naming them, comes back (empty when all went
// well).
std::string LoadPanelSettings(QuillbookConfig& config, const std::string& folder);

// Saves the settings (QuillbookConfig::Save: keys that could not be read are
// left in the file as they are) and leaves config.ini with the owner of its
// folder: the panel runs as root, the service under its own user, which must
// still read the file.
bool SavePanelSettings(QuillbookConfig& config);
// The same after the settings dialog: an unread key that the dialog changed
// from its value asLoaded is written too.
bool SavePanelSettings(QuillbookConfig& config, const QuillbookConfig& asLoaded);

// config.ini [Update] "StoppedForUpdate": set when the panel stopped the
// service to hand over an update.
bool WriteStoppedForUpdateMark(const std::string& iniPath, bool stopped);
// True when the mark reads as the number 1 (a text that is no number counts
// as 0); the mark is then cleared.
bool TakeStoppedForUpdateMark(const std::string& iniPath);
