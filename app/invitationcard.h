// A meeting invitation shown as what, when and where, in a band above the panes; a
// cancellation says so. Hidden for messages without one.
#pragma once

#include <QFrame>
#include <vector>

class QLabel;

namespace korvel {

namespace calendar {
struct TCalendarEvent;
}

class TInvitationCard : public QFrame {
  Q_OBJECT
 public:
  explicit TInvitationCard(QWidget* parent);
  // Shows the events, one block each; none hides the card.
  void Show(const std::vector<calendar::TCalendarEvent>& events);
  void Clear();
  // The card's text, as shown.
  QLabel* Text;
};

}  // namespace korvel
