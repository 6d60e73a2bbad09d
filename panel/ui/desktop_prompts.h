/*
 * Implements the panel's prompts with dialogs that block until answered, each placed over the
 * owner set at that moment.
 */
#pragma once
// The panel's questions and messages as Qt message boxes.
#include <QWidget>

#include "panel/logic/panel_prompts.h"

class DesktopPrompts : public PanelPrompts {
 public:
  explicit DesktopPrompts(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  void Message(const std::string& caption, const std::string& text, MessageIcon icon) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  std::string ChooseBackupFile() override;

 private:
  // Not owned; null gives dialogs without a parent. Whoever destroys the owner must reset it
  // through SetOwner first.
  QWidget* owner_;
};
