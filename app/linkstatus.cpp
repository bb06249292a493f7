#include "linkstatus.h"

#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineScript>
#include <algorithm>

#include "htmlview.h"

namespace korvel {

QString HostShownBy(QString text) {
  text = text.trimmed();
  static const QRegularExpression bare(QStringLiteral(R"(^(www\.)?[\w-]+(\.[\w-]+)*\.[a-z]{2,}(:\d+)?([/?#]\S*)?$)"),
                                       QRegularExpression::CaseInsensitiveOption);
  QUrl url;
  if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
      text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    url = QUrl(text);
  else if (bare.match(text).hasMatch())
    url = QUrl(QStringLiteral("http://") + text);
  return url.isValid() ? url.host().toLower() : QString();
}

bool SameHost(const QString& a, const QString& b) {
  auto bare = [](const QString& host) { return host.startsWith(QLatin1String("www.")) ? host.mid(4) : host; };
  return bare(a.toLower()) == bare(b.toLower());
}

TLinkStatus::TLinkStatus(TWebBrowser* view, QWidget* parent) : QLabel(parent), view_(view) {
  setObjectName(QStringLiteral("LinkStatus"));
  setTextFormat(Qt::PlainText);
  // A warning longer than the pane goes on over more lines rather than being cut.
  setWordWrap(true);
  setAutoFillBackground(true);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setContentsMargins(3, 1, 3, 1);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  connect(view_->page(), &QWebEnginePage::linkHovered, this, &TLinkStatus::ShowFor);
}

void TLinkStatus::ShowFor(const QString& url) {
  if (url.isEmpty()) {
    url_.clear();
    hide();
    return;
  }
  url_ = url;
  warning_.clear();
  setProperty("mismatch", false);
  Place();
  show();
  raise();
  // The link's own text, read by the viewer's script world: the page's scripts are off.
  view_->page()->runJavaScript(
      QStringLiteral("(function(){var a=document.querySelectorAll('a:hover');"
                     "return a.length ? a[a.length-1].textContent : '';})()"),
      QWebEngineScript::ApplicationWorld, [this, url](const QVariant& result) {
        if (isHidden() || url_ != url) return;
        const QString shown = HostShownBy(result.toString());
        const QString target = QUrl(url).host().toLower();
        if (shown.isEmpty() || SameHost(shown, target)) return;
        warning_ = tr("\u26a0 The text shows %1, the link leads to %2.").arg(shown, target.isEmpty() ? url : target);
        setProperty("mismatch", true);
        Place();
      });
}

QString TLinkStatus::FullText() const { return warning_.isEmpty() ? url_ : url_ + QLatin1Char('\n') + warning_; }

void TLinkStatus::Place() {
  if (url_.isEmpty()) return;
  const QRect pane(view_->mapTo(parentWidget(), QPoint(0, 0)), view_->size());
  const QMargins m = contentsMargins();
  const int frame = 2 * frameWidth() + m.left() + m.right();
  // An address too long for the pane keeps its start and its end.
  const QString url = fontMetrics().elidedText(url_, Qt::ElideMiddle, std::max(0, pane.width() - frame));
  setText(warning_.isEmpty() ? url : url + QLatin1Char('\n') + warning_);
  const int width = std::min(pane.width(), std::max(fontMetrics().horizontalAdvance(url),
                                                    fontMetrics().horizontalAdvance(warning_)) + frame + 1);
  const int height = heightForWidth(width);
  setGeometry(pane.left(), pane.bottom() + 1 - height, width, height);
}

}  // namespace korvel
