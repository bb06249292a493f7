// Where the hovered link leads, over the HTML pane's lower left corner, with a warning
// when the link's own text names another host.
#pragma once

#include <QLabel>
#include <functional>

namespace korvel {

class TWebBrowser;

// The host a link's visible text names when that text is itself an address, else empty.
QString HostShownBy(QString text);
// Whether two hosts are the same place, "www." aside.
bool SameHost(const QString& a, const QString& b);

class TLinkStatus : public QLabel {
  Q_OBJECT
 public:
  TLinkStatus(TWebBrowser* view, QWidget* parent);
  // Keeps to the pane's corner; called when the window changes size.
  void Place();
  // The address, and on a line of its own the warning when there is one.
  QString FullText() const;
  // Asked before a clicked link whose text names another host is followed: the link's
  // address, the host its text names and the host it leads to. Each click asks anew.
  std::function<bool(const QUrl& url, const QString& shownHost, const QString& targetHost)> ConfirmLink;

 private:
  void ShowFor(const QString& url);
  void CheckClick(const QUrl& url, const std::function<void()>& open);
  TWebBrowser* view_;
  QString url_, warning_;
};

}  // namespace korvel
