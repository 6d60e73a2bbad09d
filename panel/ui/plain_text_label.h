#pragma once
// A label that shows its text as it is. Labels whose text is set while the
// panel runs show what comes from outside (certificate subjects, file paths,
// the reason a start failed, the update server's version line); a label left
// to guess would take "<b>" or "<br>" in such a text for markup.
#include <QLabel>

inline QLabel* NewPlainTextLabel(QWidget* parent, const QString& text = QString()) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}
