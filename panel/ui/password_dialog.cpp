/*
 * Asks for one password in a dialog of its own. AskPassword builds the form on the stack, fills
 * its widgets directly and blocks in exec() until the dialog ends; OK and Cancel are wired to
 * accept and reject, whose result decides whether the entered text is taken.
 */
#include "panel/ui/password_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "panel/ui/plain_text_label.h"

TPasswordDialogForm::TPasswordDialogForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Password input");
  QuestionLabel = NewPlainTextLabel(this, "Please input the password:");
  QuestionLabel->setWordWrap(true);
  PWEdit = new QLineEdit(this);
  PWEdit->setObjectName("PWEdit");
  PWEdit->setEchoMode(QLineEdit::Password);
  OK = new QPushButton("OK", this);
  OK->setObjectName("OK");
  OK->setDefault(true);
  Cancel = new QPushButton("Cancel", this);
  Cancel->setObjectName("Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(QuestionLabel);
  layout->addWidget(PWEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OK);
  buttons->addWidget(Cancel);
  layout->addLayout(buttons);
  setMinimumWidth(320);
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool AskPassword(QWidget* owner, std::string& password, const std::string& question, const std::string& caption) {
  TPasswordDialogForm form(owner);
  // A password passed in is offered again, masked, so a caller that wants an empty field passes an
  // empty string.
  form.PWEdit->setText(QString::fromStdString(password));
  form.setWindowTitle(QString::fromStdString(caption));
  form.QuestionLabel->setText(QString::fromStdString(question));
  // Any ending but OK returns before the assignment below, so the caller's string keeps its old
  // value.
  if (form.exec() != QDialog::Accepted) return false;
  password = form.PWEdit->text().toStdString();
  return true;
}
