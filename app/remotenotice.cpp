/*
 * A row with a text and a button that follows the view's blocked requests. Each change the view
 * signals makes Update() read the state again and show or hide the row, and the button goes
 * straight to the view.
 */
#include "remotenotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>

#include "htmlview.h"

namespace korvel {

TRemoteNotice::TRemoteNotice(TWebBrowser* view, QWidget* parent) : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("RemoteNotice"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  Text = new QLabel(this);
  Text->setObjectName(QStringLiteral("RemoteNoticeText"));
  ShowButton = new QPushButton(tr("Show remote content"), this);
  ShowButton->setObjectName(QStringLiteral("RemoteShow"));
  row->addWidget(Text, 1);
  row->addWidget(ShowButton);
  hide();
  connect(view_, &TWebBrowser::RemoteBlockedChanged, this, &TRemoteNotice::Update);
  connect(ShowButton, &QPushButton::clicked, view_, &TWebBrowser::ShowRemoteContent);
}

void TRemoteNotice::Update() {
  const QList<QUrl> blocked = view_->BlockedRemote();
  if (blocked.isEmpty() || view_->RemoteAllowed()) {
    hide();
    return;
  }
  QSet<QString> hosts;
  // A set, so a host counts once: five blocked URLs on two hosts read as 5 requests from 2 hosts.
  for (const QUrl& url : blocked) hosts.insert(url.host().toLower());
  // Each count has its own tr(), because one call can choose the plural form for only one %n.
  Text->setText(tr("Remote content blocked: %1 from %2")
                    .arg(tr("%n request(s)", nullptr, static_cast<int>(blocked.size())),
                         tr("%n host(s)", nullptr, static_cast<int>(hosts.size()))));
  show();
}

}  // namespace korvel
