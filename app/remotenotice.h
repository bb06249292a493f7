// Says what the HTML pane refused to fetch, with the one way to fetch it.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace korvel {

class TWebBrowser;

class TRemoteNotice : public QWidget {
  Q_OBJECT
 public:
  TRemoteNotice(TWebBrowser* view, QWidget* parent);
  QLabel* Text;
  QPushButton* ShowButton;

 private:
  void Update();
  TWebBrowser* view_;
};

}  // namespace korvel
