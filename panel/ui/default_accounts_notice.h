#pragma once
// The notice about the two accounts of a new database, shown when the web
// interface is opened until "Do not show this message again" is ticked (kept
// per data folder in "ui.ini").
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <string>

class TDefUsrForm : public QDialog {
  Q_OBJECT

 public:
  explicit TDefUsrForm(QWidget* owner);
  std::string DataDir;
  QPushButton* ShowAccountsBtn;
  QWidget* AccountsPanel;
  QCheckBox* NotRepeatCheckBox;
  QPushButton* Button2;

 public slots:
  void ShowAccountsBtnClick();
  void Button2Click();

 protected:
  void done(int result) override;
};

// Shows the notice for the data folder when it is due; does not wait.
void ShowDefaultAccountsNotice(TDefUsrForm& notice, const std::string& dataDir);
