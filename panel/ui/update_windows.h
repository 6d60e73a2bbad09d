#pragma once
// The windows of the online update: the progress of a transfer or of the
// wait for the service (with Cancel), and the offer of a newer version.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

class TProgressF : public QDialog {
  Q_OBJECT

 public:
  explicit TProgressF(QWidget* owner);
  void ShowStep(const QString& caption, const QString& description);
  void SetPosition(int percent) { pb->setValue(percent); }
  std::function<void(TProgressF*)> OnCancel;
  QLabel* DescrL;
  QProgressBar* pb;
  QPushButton* CancelBtn;

 public slots:
  void CancelBtnClick();
};

class TUpdateF : public QDialog {
  Q_OBJECT

 public:
  explicit TUpdateF(QWidget* owner);
  QLabel* UpdateL;
  QPlainTextEdit* Memo1;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
};

// A read-only text in a window of its own (the services overview).
class TTextViewF : public QDialog {
  Q_OBJECT

 public:
  TTextViewF(QWidget* owner, const QString& caption, const QString& text);
  void SetText(const QString& text);
  QString Text() const;

 private:
  QPlainTextEdit* view_;
};
