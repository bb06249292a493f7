/*
 * Sums up the signature and encryption statuses of a message in one coloured line, with a dialog
 * for the details. Set() stores the facts and builds the line; Notice() and DetailText() later
 * work from those same stored facts. All three word a fact through Summary(), so the line, the
 * notice and the dialog agree.
 */
#include "securityline.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "elidedlabel.h"

namespace korvel {

namespace {

// How bad a status is: 0 good, 1 doubtful, 2 bad; the line takes the colour of the worst.
int Severity(const QString& status) {
  // The results 0 to 2 are used as an index into kColours in Set(), so a new level needs a colour
  // there.
  if (status == QLatin1String("valid") || status == QLatin1String("decrypted")) return 0;
  if (status == QLatin1String("untrusted") || status == QLatin1String("unknown-key") ||
      status == QLatin1String("signer-mismatch") || status == QLatin1String("no-key"))
    return 1;
  // Takes in "invalid" and "expired" and also any status not known here, so an unfamiliar one
  // shows as bad rather than good.
  return 2;
}

QString ProtocolText(const QString& protocol) {
  if (protocol == QLatin1String("smime")) return QStringLiteral("S/MIME");
  if (protocol == QLatin1String("openpgp")) return QStringLiteral("OpenPGP");
  // A protocol not known here is shown under the name it came with.
  return protocol;
}

}  // namespace

TSecurityLine::TSecurityLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SecurityLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  Text = new TElidedLabel(this);
  Text->setObjectName(QStringLiteral("SecurityText"));
  // Signer names come from the message: never read as markup.
  Text->setTextFormat(Qt::PlainText);
  DetailsButton = new QPushButton(tr("Details"), this);
  DetailsButton->setObjectName(QStringLiteral("SecurityDetails"));
  row->addWidget(Text, 1);
  row->addWidget(DetailsButton);
  hide();
  connect(DetailsButton, &QPushButton::clicked, this, &TSecurityLine::ShowDetails);
}

QString TSecurityLine::Summary(const TSecurityFact& f) const {
  const QString protocol = ProtocolText(f.Protocol);
  // Ready to append: a dash and the signer, or nothing when no signer is given.
  const QString by = f.Signer.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + f.Signer;
  const QString& s = f.Status;
  if (f.Kind == QLatin1String("encrypted")) {
    if (s == QLatin1String("decrypted")) return tr("Encrypted (%1), decrypted").arg(protocol);
    // The first line of the details: "Encrypted for ...; no key available here."
    return f.Detail.section(QLatin1Char('\n'), 0, 0) + QStringLiteral(" (%1)").arg(protocol);
  }
  // From here on the fact is a signature; a kind that is neither encrypted nor signed gets this
  // plain form with its raw status.
  if (f.Kind != QLatin1String("signed"))
    return QStringLiteral("%1 (%2): %3").arg(f.Kind, protocol, s);
  if (s == QLatin1String("valid")) return tr("Signed (%1): valid").arg(protocol) + by;
  if (s == QLatin1String("invalid"))
    return tr("Signed (%1): INVALID, content changed").arg(protocol) + by;
  if (s == QLatin1String("untrusted")) return tr("Signed (%1): not trusted").arg(protocol) + by;
  if (s == QLatin1String("expired")) return tr("Signed (%1): key expired").arg(protocol) + by;
  if (s == QLatin1String("unknown-key"))
    return tr("Signed (%1): unknown key").arg(protocol) + by;
  if (s == QLatin1String("signer-mismatch"))
    return tr("Signed (%1): signer is not the sender").arg(protocol) + by;
  // Reached by any status not named above; no signer is added, as nothing was established about
  // one.
  return tr("Signed (%1): not checked, error").arg(protocol);
}

void TSecurityLine::Set(const QList<TSecurityFact>& facts, const QStringList& outside) {
  // Stored before the early return, so that clearing the line also empties what Notice() and
  // DetailText() work from.
  facts_ = facts;
  outside_ = outside;
  // No facts hides the line even when outside has entries, and closes a dialog that would still
  // show the previous message.
  if (facts.isEmpty()) {
    Text->SetFullText(QString());
    hide();
    if (Details) Details->hide();
    return;
  }
  QStringList parts;
  int worst = 0;
  for (const TSecurityFact& f : facts) {
    QString line = Summary(f);
    if (!f.Path.isEmpty()) line += tr(" (part %1)").arg(f.Path);
    parts << line;
    // The worst status decides: valid, untrusted, valid gives 0, 1, 0, so the line takes the
    // second colour.
    worst = std::max(worst, Severity(f.Status));
  }
  QString text = parts.join(QLatin1String("; "));
  if (!outside.isEmpty()) text += tr("; other text not covered");
  Text->SetFullText(text);
  static const char* const kColours[] = {"#1b6e20", "#8a5a00", "#b00020"};
  Text->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(kColours[worst])));
  // An open dialog is brought up to date at once; a hidden one is filled by ShowDetails() when
  // next opened. DetailsView is made together with Details, so testing Details covers both.
  if (Details && Details->isVisible()) DetailsView->setPlainText(DetailText());
  show();
}

QString TSecurityLine::Notice() const {
  QStringList lines;
  // Only encrypted parts that stayed closed are told of; signature trouble does not appear here.
  for (const TSecurityFact& f : facts_)
    if (f.Kind == QLatin1String("encrypted") && f.Status != QLatin1String("decrypted"))
      lines << Summary(f);
  return lines.join(QLatin1Char('\n'));
}

QString TSecurityLine::DetailText() const {
  QStringList blocks;
  for (const TSecurityFact& f : facts_) {
    // A block is the summary, what it covers and the detail text, with an empty line between
    // blocks.
    QString block = Summary(f) + QLatin1Char('\n');
    block += tr("Covers: %1").arg(f.Path.isEmpty() ? tr("the whole message") : tr("part %1").arg(f.Path));
    block += QLatin1Char('\n') + f.Detail;
    blocks << block;
  }
  if (!outside_.isEmpty())
    blocks << tr("Not covered by any signature or encryption: part %1").arg(outside_.join(QLatin1String(", ")));
  return blocks.join(QLatin1String("\n\n"));
}

void TSecurityLine::ShowDetails() {
  // Made once and owned by the window. Close only hides it, so later calls use the same dialog
  // again.
  if (!Details) {
    Details = new QDialog(window());
    Details->setObjectName(QStringLiteral("SecurityDetailsDialog"));
    Details->setWindowTitle(tr("Signature and encryption"));
    auto* column = new QVBoxLayout(Details);
    DetailsView = new QPlainTextEdit(Details);
    DetailsView->setReadOnly(true);
    DetailsView->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(DetailsView);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Details);
    connect(buttons, &QDialogButtonBox::rejected, Details, &QDialog::hide);
    column->addWidget(buttons);
    Details->resize(640, 360);
  }
  // Filled at each opening, since the facts may have changed while the dialog was hidden.
  DetailsView->setPlainText(DetailText());
  Details->show();
  Details->raise();
}

}  // namespace korvel
