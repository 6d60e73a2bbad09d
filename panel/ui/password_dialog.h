#pragma once
// The password prompt: a question and a masked line.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

class TPasswordDialogForm : public QDialog {
  Q_OBJECT

 public:
  explicit TPasswordDialogForm(QWidget* owner);
  QLabel* QuestionLabel;
  QLineEdit* PWEdit;
  QPushButton* OK;
  QPushButton* Cancel;
};

// True when the user chose OK; the password then holds the text entered.
bool AskPassword(QWidget* owner, std::string& password, const std::string& question, const std::string& caption);
