/*
 * Builds three windows that leave the decisions to their callers. TProgressF is shown without
 * blocking and updated from outside through ShowStep and SetPosition, handing a press of Cancel to
 * OnCancel. TUpdateF only lays out the offer: the caller fills its label and memo and learns the
 * answer from the dialog result. TTextViewF shows a text that can be replaced while the window is
 * open.
 */
#include "panel/ui/update_windows.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "panel/ui/plain_text_label.h"

TProgressF::TProgressF(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle("Progress");
  DescrL = NewPlainTextLabel(this);
  DescrL->setObjectName("DescrL");
  pb = new QProgressBar(this);
  pb->setObjectName("pb");
  // The position is a percentage; QProgressBar ignores a value outside this range, so 101 would
  // leave the bar where it was.
  pb->setRange(0, 100);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DescrL);
  layout->addWidget(pb);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  setMinimumWidth(320);
  connect(CancelBtn, &QPushButton::clicked, this, &TProgressF::CancelBtnClick);
}

// Reuses the one window for the next step: the bar goes back to 0 so that it does not show the
// last step's progress. show() returns at once, and raise() brings up a window that was already
// open.
void TProgressF::ShowStep(const QString& caption, const QString& description) {
  setWindowTitle(caption);
  DescrL->setText(description);
  pb->setValue(0);
  show();
  raise();
}

// The window does not close itself here; what happens to it is up to the callback, which gets the
// pointer for that. Without a callback the press does nothing.
void TProgressF::CancelBtnClick() {
  if (OnCancel) OnCancel(this);
}

TUpdateF::TUpdateF(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Update");
  UpdateL = NewPlainTextLabel(this);
  UpdateL->setObjectName("UpdateL");
  UpdateL->setWordWrap(true);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  OKBtn = new QPushButton("Install", this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(UpdateL);
  layout->addWidget(Memo1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  resize(420, 300);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TTextViewF::TTextViewF(QWidget* owner, const QString& caption, const QString& text) : QDialog(owner) {
  setWindowTitle(caption);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName("OverviewText");
  view_->setReadOnly(true);
  // A fixed-width font keeps columns made with spaces aligned.
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view_->setPlainText(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button has the reject role, so it is rejected, not accepted, that reports the press.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_);
  layout->addWidget(buttons);
  resize(640, 360);
}

void TTextViewF::SetText(const QString& text) { view_->setPlainText(text); }

QString TTextViewF::Text() const { return view_->toPlainText(); }
