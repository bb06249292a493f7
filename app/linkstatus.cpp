/*
 * Shows the hovered link's address over the web view and compares the host named by the link's
 * text with the host it leads to. Hovering runs ShowFor, which displays the address at once and
 * adds a warning when the script's answer arrives. Clicking runs CheckClick through the view's
 * BeforeOpen hook, which asks ConfirmLink on a mismatch before calling open. Both paths judge by
 * HostShownBy and SameHost, and both get the link's text asynchronously.
 */
#include "linkstatus.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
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
  // The label lies over the page, so mouse events must pass through it to the links underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  connect(view_->page(), &QWebEnginePage::linkHovered, this, &TLinkStatus::ShowFor);
  view_->BeforeOpen = [this](const QUrl& url, const std::function<void()>& open) { CheckClick(url, open); };
  ConfirmLink = [this](const QUrl&, const QString& shown, const QString& target) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    tr("The link's text shows %1, but the link leads to %2.").arg(shown, target),
                    QMessageBox::NoButton, window());
    box.setObjectName(QStringLiteral("LinkConfirmation"));
    box.setInformativeText(tr("Open %1 anyway?").arg(target));
    QPushButton* go = box.addButton(tr("Open %1").arg(target), QMessageBox::AcceptRole);
    // Cancel is the default button, so pressing Enter straight away does not open the link.
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    return box.clickedButton() == go;
  };
}

// Returns before the decision is made: open runs later, from the script's callback, and is not
// called at all when ConfirmLink declines.
void TLinkStatus::CheckClick(const QUrl& url, const std::function<void()>& open) {
  // The texts of the document's links to this address (the clicked one among them), else
  // of the link under the pointer or in focus; read by the viewer's script world.
  const QString href = QString::fromUtf8(QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact));
  view_->page()->runJavaScript(
      QStringLiteral("(function(u){var t=[];for(var i=0;i<document.links.length;i++)"
                     "if(document.links[i].href==u)t.push(document.links[i].textContent);"
                     "if(!t.length){var a=document.activeElement;a=a&&a.closest?a.closest('a'):null;"
                     "var h=document.querySelectorAll('a:hover');if(!a&&h.length)a=h[h.length-1];"
                     "if(a)t.push(a.textContent);}return t;})(%1[0])").arg(href),
      QWebEngineScript::ApplicationWorld, [this, url, open](const QVariant& result) {
        const QString target = url.host().toLower();
        for (const QVariant& text : result.toList()) {
          const QString shown = HostShownBy(text.toString());
          if (shown.isEmpty() || SameHost(shown, target)) continue;
          // A link without a host, such as mailto:, is shown by its whole address. One question
          // covers the click: the first mismatching text asks, a refusal leaves without opening,
          // and consent ends the loop.
          if (ConfirmLink && !ConfirmLink(url, shown, target.isEmpty() ? url.toString() : target)) return;
          break;
        }
        open();
      });
}

void TLinkStatus::ShowFor(const QString& url) {
  if (url.isEmpty()) {
    url_.clear();
    hide();
    return;
  }
  url_ = url;
  // The previous link's warning has to go before Place, which would otherwise show it under the
  // new address.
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
        // The pointer may have left or moved to another link while the script ran; a late answer
        // must not put its warning on the wrong address.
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

// Needs the parent widget to be an ancestor of the view, since the view's rectangle is mapped into
// the parent's coordinates.
void TLinkStatus::Place() {
  if (url_.isEmpty()) return;
  const QRect pane(view_->mapTo(parentWidget(), QPoint(0, 0)), view_->size());
  const QMargins m = contentsMargins();
  const int frame = 2 * frameWidth() + m.left() + m.right();
  // An address too long for the pane keeps its start and its end.
  const QString url = fontMetrics().elidedText(url_, Qt::ElideMiddle, std::max(0, pane.width() - frame));
  setText(warning_.isEmpty() ? url : url + QLatin1Char('\n') + warning_);
  // Wide enough for the longer of the two lines plus the frame, but no wider than the pane; a
  // longer warning then wraps and heightForWidth makes room for it.
  const int width = std::min(pane.width(), std::max(fontMetrics().horizontalAdvance(url),
                                                    fontMetrics().horizontalAdvance(warning_)) + frame + 1);
  const int height = heightForWidth(width);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: with bottom 465 and
  // height 20 the label starts at 446 and ends on row 465.
  setGeometry(pane.left(), pane.bottom() + 1 - height, width, height);
}

}  // namespace korvel
