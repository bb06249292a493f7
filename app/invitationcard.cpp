/*
 * Builds one rich-text string from a message's calendar events and puts it into a single label.
 * Show appends a title line and a small table for each event, and text taken from the event passes
 * through U before it is placed in the markup. An empty event list goes through Clear, so the card
 * appears only when it has an event to tell about.
 */
#include "invitationcard.h"

#include <QLabel>
#include <QVBoxLayout>

#include "calendar/calendar.h"

namespace korvel {

namespace {

// The label interprets rich text, so markup characters in event text are escaped: a summary of
// "<b>" is shown as typed.
QString U(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toHtmlEscaped();
}

// value is inserted as HTML, so callers escape it first. Both arguments go into one arg call,
// which fills the markers in a single pass; a "%2" inside the caption stays plain text.
QString Row(const QString& caption, const QString& value) {
  return QStringLiteral("<tr><td style='color:#555; padding-right:8px'>%1</td><td>%2</td></tr>")
      .arg(caption, value);
}

// Cancellation is tested before the method, so it wins whatever Method says; an empty or unlisted
// method falls back to "Event".
QString Heading(const calendar::TCalendarEvent& e) {
  if (e.Cancelled()) return TInvitationCard::tr("Cancelled");
  if (e.Method == "REQUEST") return TInvitationCard::tr("Invitation");
  if (e.Method == "REPLY") return TInvitationCard::tr("Reply to an invitation");
  if (e.Method == "COUNTER") return TInvitationCard::tr("New time proposed");
  return TInvitationCard::tr("Event");
}

}  // namespace

TInvitationCard::TInvitationCard(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("InvitationCard"));
  setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xF3, 0xF6, 0xFB));
  setPalette(pal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  Text = new QLabel(this);
  Text->setObjectName(QStringLiteral("InvitationText"));
  Text->setTextFormat(Qt::RichText);
  Text->setWordWrap(true);
  Text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(Text);
  hide();
}

void TInvitationCard::Clear() {
  Text->clear();
  hide();
}

void TInvitationCard::Show(const std::vector<calendar::TCalendarEvent>& events) {
  if (events.empty()) {
    Clear();
    return;
  }
  QString html;
  for (const calendar::TCalendarEvent& e : events) {
    const QString summary = e.Summary.empty() ? tr("(no title)") : U(e.Summary);
    const QString color = e.Cancelled() ? QStringLiteral("#B00020") : QStringLiteral("#1A4D8F");
    html += QStringLiteral("<p style='margin:0'><b style='color:%1'>%2:</b> <b>%3</b></p>")
                .arg(color, Heading(e), e.Cancelled() ? QStringLiteral("<s>%1</s>").arg(summary) : summary);
    html += QStringLiteral("<table cellspacing=0 cellpadding=0>");
    // Without a start the whole row is left out, and the zone with it.
    if (!e.Start.empty()) {
      QString when = U(calendar::WhenText(e));
      if (!e.Zone.empty()) when += QStringLiteral(" <span style='color:#555'>(%1)</span>").arg(U(e.Zone));
      html += Row(tr("When"), when);
    }
    if (!e.Recurrence.empty()) html += Row(tr("Repeats"), U(e.Recurrence));
    for (const std::string& x : e.Exceptions) html += Row(tr("Except"), U(x));
    if (!e.Location.empty()) html += Row(tr("Where"), U(e.Location));
    if (!e.Organizer.empty()) html += Row(tr("Organizer"), U(e.Organizer));
    if (!e.Attendees.empty()) {
      QStringList people;
      for (const std::string& a : e.Attendees) people << U(a);
      html += Row(tr("Attendees"), people.join(QStringLiteral(", ")));
    }
    html += QStringLiteral("</table>");
  }
  Text->setText(html);
  show();
}

}  // namespace korvel
