// Over the HTML pane when its renderer process has ended abnormally: says so, shows the
// document's text instead, and offers to load the HTML again.
#pragma once

#include <QFrame>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvel {

class TWebBrowser;

class TRendererNotice : public QFrame {
  Q_OBJECT
 public:
  explicit TRendererNotice(TWebBrowser* view);
  QLabel* Text;
  QPlainTextEdit* PlainText;
  QPushButton* Reload;

  // What the pane says for a renderer that ended so.
  void ShowFor(int status, int exitCode);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TWebBrowser* view_;
};

}  // namespace korvel
