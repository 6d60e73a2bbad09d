#include "panel/ui/desktop_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

namespace {

// The window manager writes the title in its own, often bold, font beside
// an icon and three buttons, and cuts a title that does not fit; Qt sizes a
// message box by its text with little room for that. A spacer under the
// text keeps the box wide enough. Added last, because QMessageBox rebuilds
// its layout when its icon or buttons change.
void WidenForTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  const QFontMetrics title(titleFont);
  const QMargins margins = grid->contentsMargins();
  const int wanted = title.horizontalAdvance(box.windowTitle()) + 8 * title.height();
  const int room = box.screen()->availableGeometry().width();
  const int width = std::min(wanted, room) - margins.left() - margins.right();
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

}  // namespace

void DesktopPrompts::Message(const std::string& caption, const std::string& text, MessageIcon icon) {
  QMessageBox box(owner_);
  box.setWindowTitle(QString::fromStdString(caption));
  // Texts carry names from outside (paths, process names, server replies):
  // never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setStandardButtons(QMessageBox::Ok);
  WidenForTitle(box);
  box.exec();
}

bool DesktopPrompts::AskYesNo(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, owner_);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  WidenForTitle(box);
  return box.exec() == QMessageBox::Yes;
}

std::string DesktopPrompts::ChooseBackupFile() {
  QFileDialog dialog(owner_);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({"Databases (*.db)", "All files (*)"});
  dialog.setDefaultSuffix("ppe");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
  return dialog.selectedFiles().first().toStdString();
}
