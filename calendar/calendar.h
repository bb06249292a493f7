// Invitations and contacts as a person reads them: what, when and where of a text/calendar
// part; name, addresses and numbers of a text/vcard part. The raw files are still saved
// by the usual rules; this only summarises them. Text here is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class TMimePart;

namespace calendar {

struct TCalendarEvent {
  std::string Method;   // the calendar's METHOD, upper case: REQUEST, CANCEL, REPLY, ...
  std::string Summary;
  // In the user's zone, ISO 8601: "2026-03-02T10:00:00+01:00"; all-day "2026-03-02" (the
  // end is the last day, not the day after). Times whose zone is unknown, and floating
  // times, are given as written, without an offset. "" when absent.
  std::string Start;
  std::string End;
  bool AllDay = false;
  std::string Location;
  std::string Organizer;                // "Name <address>", or either alone
  std::vector<std::string> Attendees;   // the same, then " (accepted)" etc. when known
  std::string Recurrence;               // in words: "every week on Monday until 2027-03-01"
  std::vector<std::string> Exceptions;  // "not on 2026-03-09", "2026-03-16 moved to ..."
  std::string Status;                   // "confirmed", "tentative", "cancelled" or ""
  std::string Zone;                     // the event's own zone when it is not the user's
  bool Cancelled() const { return Status == "cancelled"; }
};

struct TCalendarSummary {
  std::vector<TCalendarEvent> Events;
  std::vector<std::string> Warnings;  // broken lines, unknown zones, nothing found
};

// Summarises iCalendar text (UTF-8). Never throws for bad input.
TCalendarSummary SummarizeCalendar(std::string_view ics);

// Start to end for a person: "Mon 2 Mar 2026 10:00 – 11:00", "Sat 7 Mar 2026 (all day)".
std::string WhenText(const TCalendarEvent& event);
// The event in lines ("What: ...", "When: ...", ...), each ending in "\n".
std::string EventText(const TCalendarEvent& event);

struct TContact {
  std::string Name;  // FN, else N put together
  std::string Organization;
  std::string Title;
  std::vector<std::string> Emails;     // "address (work)"
  std::vector<std::string> Phones;     // "+1 555 0100 (cell)"
  std::vector<std::string> Addresses;  // one line each, parts joined by ", "
};

struct TContactSummary {
  std::vector<TContact> Contacts;
  std::vector<std::string> Warnings;
};

// Summarises vCard text (2.1, 3.0 and 4.0; UTF-8 unless a property names its charset).
TContactSummary SummarizeVCard(std::string_view vcf);
// The contact in lines for the plain pane, each ending in "\n".
std::string ContactText(const TContact& contact);

// Which parts are calendars or contacts: IsCalendarPart and IsContactPart of mime/.
// A part's decoded bytes as UTF-8, read in the charset its label names (a label no table
// knows, or none: UTF-8 when the bytes are valid UTF-8).
std::string TextUtf8(std::string_view bytes, std::string_view charsetLabel);

// What the calendar and contact parts of one message say, gathered as the walk meets them.
struct TPartSummaries {
  std::vector<TCalendarEvent> Events;
  std::vector<TContact> Contacts;
  bool Empty() const { return Events.empty() && Contacts.empty(); }
};
// For a calendar or contact part (IsCalendarPart, IsContactPart), given its transfer-decoded
// bytes: adds what it says to into, and notes its faults as the part's warnings. False,
// with nothing done, for other parts.
bool SummarizePart(const TMimePart& part, std::string_view decoded, TPartSummaries& into);

}  // namespace calendar
}  // namespace korvel
