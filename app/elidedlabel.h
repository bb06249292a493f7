// A one-line label that never cuts its text silently: text too long for its width ends in
// "…", and the whole text shows in its tooltip.
#pragma once

#include <QLabel>

class QLineEdit;

namespace korvel {

class TElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TElidedLabel(QWidget* parent = nullptr);
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }
  // Whether the text shown is cut.
  bool Elided() const { return text() != full_; }
  // The width the whole text would take.
  int FullWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();
  QString full_;
};

// A line edit's whole text in its tooltip while the edit is too narrow for it.
void TipWhenCut(QLineEdit* edit);

}  // namespace korvel
