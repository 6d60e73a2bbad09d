#pragma once
// The questions and messages of the control panel's commands, behind an
// interface: message boxes in the program, a recorder with scripted answers
// in the tests.
#include <string>

// The application title, the caption of most message boxes.
inline constexpr const char* kAppTitle = "Plandoru Control Panel";

enum class MessageIcon { None, Information, Warning, Error };

class PanelPrompts {
 public:
  virtual ~PanelPrompts() = default;
  virtual void Message(const std::string& caption, const std::string& text, MessageIcon icon) = 0;
  // Yes and No with the warning icon, No the default; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  // The backup database to restore; empty when the choice was cancelled.
  virtual std::string ChooseBackupFile() = 0;
};
