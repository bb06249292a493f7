// The line under the header facts that says whether the message, or a part of it, is
// signed or encrypted, how the check came out and by whom; its button shows the details
// (certificate subject and chain or key and user id, signing time, algorithm).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QDialog;
class QPlainTextEdit;
class QPushButton;

namespace korvel {

class TElidedLabel;

// One status unwrapping found, as the window shows it.
struct TSecurityFact {
  QString Path;  // of the part whose subtree it covers; "" for the whole message
  QString Kind, Protocol, Status, Signer, Detail;
};

class TSecurityLine : public QWidget {
  Q_OBJECT
 public:
  explicit TSecurityLine(QWidget* parent);
  // What a message's walk found; outside lists the parts shown in a pane that no status
  // covers. Hidden when facts is empty.
  void Set(const QList<TSecurityFact>& facts, const QStringList& outside);
  void Clear() { Set({}, {}); }
  // What to say in place of a body that could not be decrypted; "" when nothing was left
  // encrypted.
  QString Notice() const;
  // The text of the details, as the dialog shows it.
  QString DetailText() const;
  void ShowDetails();

  TElidedLabel* Text;  // the whole line in its tooltip when cut
  QPushButton* DetailsButton;
  QDialog* Details = nullptr;  // made when first shown
  QPlainTextEdit* DetailsView = nullptr;

 private:
  QString Summary(const TSecurityFact& fact) const;
  QList<TSecurityFact> facts_;
  QStringList outside_;
};

}  // namespace korvel
