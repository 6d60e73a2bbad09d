/*
 * Shows the log in details of the two default accounts and remembers whether the notice should
 * come again. ShowDefaultAccountsNotice asks the data folder whether the notice is due, gives the
 * form that folder and shows it without blocking. When the form closes, done() writes the choice
 * back for the same folder, so DataDir must be set before the form is shown.
 */
#include "panel/ui/default_accounts_notice.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "panel/logic/default_accounts.h"

TDefUsrForm::TDefUsrForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Plandoru Web Interface");
  auto* intro = new QLabel("By default one administrator and one user account is defined.", this);
  ShowAccountsBtn = new QPushButton("Show log in details of default administrator account", this);
  ShowAccountsBtn->setObjectName("ShowAccountsBtn");
  AccountsPanel = new QWidget(this);
  AccountsPanel->setObjectName("AccountsPanel");
  auto* accounts = new QGridLayout(AccountsPanel);
  accounts->addWidget(new QLabel(QString("Username: ") + kDefaultAdminLogin), 0, 0);
  accounts->addWidget(new QLabel(QString("Password: ") + kDefaultAdminPassword), 1, 0);
  accounts->addWidget(new QLabel(QString("Username: ") + kDefaultUserLogin), 0, 1);
  accounts->addWidget(new QLabel(QString("Password: ") + kDefaultUserPassword), 1, 1);
  // The passwords stay out of sight until the button asks for them.
  AccountsPanel->hide();
  NotRepeatCheckBox = new QCheckBox("Do not show this message again", this);
  NotRepeatCheckBox->setObjectName("NotRepeatCheckBox");
  Button2 = new QPushButton("OK", this);
  Button2->setObjectName("Button2");
  Button2->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(ShowAccountsBtn);
  layout->addWidget(AccountsPanel);
  layout->addWidget(NotRepeatCheckBox);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button2);
  layout->addLayout(buttons);
  connect(ShowAccountsBtn, &QPushButton::clicked, this, &TDefUsrForm::ShowAccountsBtnClick);
  connect(Button2, &QPushButton::clicked, this, &TDefUsrForm::Button2Click);
}

void TDefUsrForm::ShowAccountsBtnClick() {
  AccountsPanel->show();
  // Nothing shows the button again: once revealed, the accounts stay visible for the life of this
  // form, also when it is closed and reopened.
  ShowAccountsBtn->hide();
}

void TDefUsrForm::Button2Click() { accept(); }

// Every way of closing (OK, Escape, the close box) ends here.
void TDefUsrForm::done(int result) {
  // With no folder set there is nowhere to store the choice, so nothing is written. A ticked box
  // stores "not due", an unticked one "due".
  if (!DataDir.empty()) SetDefaultAccountsNoticeDue(DataDir, !NotRepeatCheckBox->isChecked());
  QDialog::done(result);
}

void ShowDefaultAccountsNotice(TDefUsrForm& notice, const std::string& dataDir) {
  if (!DefaultAccountsNoticeDue(dataDir)) return;
  notice.DataDir = dataDir;
  notice.show();
  // The form may already be open behind other windows; show() alone would not bring it forward.
  notice.raise();
  notice.activateWindow();
}
