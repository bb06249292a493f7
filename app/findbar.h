// Find in the pane the user was last in (Ctrl+F, F3, Shift+F3), a bar below the panes
// while in use.
#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace korvel {

class TWebBrowser;

class TFindBar : public QFrame {
  Q_OBJECT
 public:
  TFindBar(QPlainTextEdit* plain, TWebBrowser* html, QWidget* parent);
  ~TFindBar() override;
  QLineEdit* Edit;
  QLabel* Status;

  void ShowFind();
  // The next (or previous) match of the bar's text in the current pane.
  void FindAgain(bool backward);
  void Close();

 private:
  void HighlightPlainMatches(const QString& text);
  QString Position(int active, int total) const;
  QPlainTextEdit* plain_;
  TWebBrowser* html_;
  bool inHtml_ = false;
  QMetaObject::Connection focusWatch_;
};

}  // namespace korvel
