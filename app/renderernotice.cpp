/*
 * Lays a frame over the HTML view when its render process dies, with the reason, the document as
 * plain text and a button to load it again. The termination signal leads to ShowFor(). The frame
 * goes away when the button is pressed or when the view reports a document shown. As no layout
 * manages it, an event filter on the view keeps it at full size and on top.
 */
#include "renderernotice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "htmltext.h"
#include "htmlview.h"

namespace korvel {

TRendererNotice::TRendererNotice(TWebBrowser* view) : QFrame(view), view_(view) {
  setObjectName(QStringLiteral("RendererNotice"));
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setAutoFillBackground(true);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(6, 6, 6, 6);
  auto* row = new QHBoxLayout;
  Text = new QLabel(this);
  Text->setObjectName(QStringLiteral("RendererNoticeText"));
  Text->setWordWrap(true);
  Reload = new QPushButton(tr("Load the HTML again"), this);
  Reload->setObjectName(QStringLiteral("RendererReload"));
  row->addWidget(Text, 1);
  row->addWidget(Reload);
  box->addLayout(row);
  PlainText = new QPlainTextEdit(this);
  PlainText->setObjectName(QStringLiteral("RendererPlainText"));
  PlainText->setReadOnly(true);
  box->addWidget(PlainText, 1);
  hide();
  view_->installEventFilter(this);
  connect(view_->page(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) { ShowFor(status, code); });
  connect(Reload, &QPushButton::clicked, this, [this] {
    hide();
    view_->Reload();
  });
  connect(view_, &TWebBrowser::DocumentShown, this, &QWidget::hide);
}

// A normal end returns before anything is touched. A status not listed here is worded as an
// abnormal end.
void TRendererNotice::ShowFor(int status, int exitCode) {
  QString why;
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      return;
    case QWebEnginePage::CrashedTerminationStatus:
      why = tr("its renderer crashed (exit code %1).").arg(exitCode);
      break;
    case QWebEnginePage::KilledTerminationStatus:
      why = tr("its renderer was killed (signal or code %1).").arg(exitCode);
      break;
    default:
      why = tr("its renderer ended abnormally (exit code %1).").arg(exitCode);
      break;
  }
  Text->setText(tr("The HTML view stopped: %1 The message's text is shown below.").arg(why));
  // The text is made from the view's document, not asked of the page, whose renderer has ended.
  PlainText->setPlainText(TextOfHtml(view_->Document(), view_->DocumentCharset()));
  // Sized here as well as on resize, so that it covers the view from the moment it appears.
  setGeometry(view_->rect());
  show();
  raise();
}

bool TRendererNotice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Resize) setGeometry(view_->rect());
  // The view's drawing surface comes later and would stand on top.
  if (watched == view_ && event->type() == QEvent::ChildAdded && isVisible()) raise();
  // The events are only watched; the base class decides whether they go on to the view.
  return QFrame::eventFilter(watched, event);
}

}  // namespace korvel
