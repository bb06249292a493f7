// Invitations as what, when and where in the user's zone, and contacts as name, addresses
// and numbers. Each case sets TZ, so the zone conversion is what is tested.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "zonescope.h"

#include "calendar/calendar.h"

namespace fs = std::filesystem;
using namespace korvel;
using namespace korvel::calendar;

namespace {

const fs::path kFixtures = fs::path(KORVEL_FIXTURE_DIR);

// Reads in binary mode so that the line ends reach the parser unchanged. A file that cannot be
// opened gives an empty string and no error here; the tests notice it through the warning that an
// empty calendar brings.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows below fill this by position, so a new field has to be added at the same place in all of
// them. An empty string or list means that the event must leave that field empty.
struct TEventCase {
  const char* file;
  const char* zone;
  std::size_t index;  // which event of the file
  const char* method;
  const char* summary;
  // Local time with its UTC offset for a timed event, a bare date for an all-day one. The end of
  // an all-day event is the last day it covers: 2026-03-07 and 2026-03-08 read as "Sat 7 Mar 2026
  // – Sun 8 Mar 2026".
  const char* start;
  const char* end;
  bool allDay;
  const char* location;
  const char* organizer;
  // One text for each attendee, with the answer in brackets where there is one to show; the
  // cancelled event lists Bob without it.
  std::vector<std::string> attendees;
  const char* recurrence;
  // One text for each occurrence that departs from the rule, either left out ("not on ...") or
  // moved, with the original date first and the new time after it.
  std::vector<std::string> exceptions;
  const char* status;
  // The event's hours on its own clock. It is filled for other-zone.ics seen from Berlin and empty
  // when the same file is seen from New York, where the main time already says it.
  const char* ownZone;
  const char* when;
};

}  // namespace

// Some files are read in two zones to show that only the times change: 10:00+01:00 in Berlin and
// 01:00-08:00 in Los Angeles are both 09:00 UTC. The bytes e2 80 93 in the expected texts are an
// en dash in UTF-8.
TEST(Calendar, InvitationsInTheUsersZone) {
  const TEventCase cases[] = {
      {"single.ics", "Europe/Berlin", 0, "REQUEST", "Quarterly review",
       "2026-03-02T10:00:00+01:00", "2026-03-02T11:00:00+01:00", false, "Room 4.12",
       "Alice Example <alice@example.org>",
       {"Bob Example <bob@example.org> (accepted)", "carol@example.org (no answer yet)"}, "", {},
       "confirmed", "", "Mon 2 Mar 2026 10:00 \xe2\x80\x93 11:00"},
      {"single.ics", "America/Los_Angeles", 0, "REQUEST", "Quarterly review",
       "2026-03-02T01:00:00-08:00", "2026-03-02T02:00:00-08:00", false, "Room 4.12",
       "Alice Example <alice@example.org>",
       {"Bob Example <bob@example.org> (accepted)", "carol@example.org (no answer yet)"}, "", {},
       "confirmed", "", "Mon 2 Mar 2026 01:00 \xe2\x80\x93 02:00"},
      {"allday.ics", "Asia/Tokyo", 0, "PUBLISH", "Team off-site", "2026-03-07", "2026-03-08", true,
       "Lakeside Lodge", "", {}, "", {}, "", "",
       "Sat 7 Mar 2026 \xe2\x80\x93 Sun 8 Mar 2026 (all day)"},
      {"weekly-exception.ics", "Europe/Berlin", 0, "REQUEST", "Weekly stand-up",
       "2026-03-02T10:00:00+01:00", "2026-03-02T10:30:00+01:00", false, "Call",
       "Alice Example <alice@example.org>", {}, "every week on Monday until 2027-03-01",
       {"not on 2026-04-06", "2026-03-16 moved to Tue 17 Mar 2026 11:00 \xe2\x80\x93 11:30"}, "", "",
       "Mon 2 Mar 2026 10:00 \xe2\x80\x93 10:30"},
      {"cancel.ics", "UTC", 0, "CANCEL", "Quarterly review", "2026-03-02T09:00:00+00:00",
       "2026-03-02T10:00:00+00:00", false, "", "Alice Example <alice@example.org>",
       {"Bob Example <bob@example.org>"}, "", {}, "cancelled", "",
       "Mon 2 Mar 2026 09:00 \xe2\x80\x93 10:00"},
      // New York is still on standard time that day (-05:00); Berlin too (+01:00).
      {"other-zone.ics", "Europe/Berlin", 0, "REQUEST", "Call with the New York office",
       "2026-03-02T16:00:00+01:00", "2026-03-02T17:00:00+01:00", false, "Bridge 555-0100",
       "Dan Example <dan@example.com>", {}, "", {}, "", "10:00 \xe2\x80\x93 11:00 Eastern Standard Time",
       "Mon 2 Mar 2026 16:00 \xe2\x80\x93 17:00"},
      {"other-zone.ics", "America/New_York", 0, "REQUEST", "Call with the New York office",
       "2026-03-02T10:00:00-05:00", "2026-03-02T11:00:00-05:00", false, "Bridge 555-0100",
       "Dan Example <dan@example.com>", {}, "", {}, "", "", "Mon 2 Mar 2026 10:00 \xe2\x80\x93 11:00"},
  };
  for (const TEventCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " in " + c.zone);
    // Must come before the calendar is read, since the times are converted to the zone set at that
    // moment. As a named local it lasts until the end of the iteration, so WhenText runs under the
    // same zone.
    TZoneScope zone(c.zone);
    const TCalendarSummary s = SummarizeCalendar(ReadFile(kFixtures / "calendar" / c.file));
    // These files are meant to be read without complaint, so each warning is a failure.
    // ADD_FAILURE does not stop the test, and the field comparisons still follow.
    for (const std::string& w : s.Warnings) ADD_FAILURE() << w;
    // Guards the indexing on the next line. A failed ASSERT leaves the whole test, so the cases
    // after it are not run.
    ASSERT_GT(s.Events.size(), c.index);
    const TCalendarEvent& e = s.Events[c.index];
    EXPECT_EQ(e.Method, c.method);
    EXPECT_EQ(e.Summary, c.summary);
    EXPECT_EQ(e.Start, c.start);
    EXPECT_EQ(e.End, c.end);
    EXPECT_EQ(e.AllDay, c.allDay);
    EXPECT_EQ(e.Location, c.location);
    EXPECT_EQ(e.Organizer, c.organizer);
    EXPECT_EQ(e.Attendees, c.attendees);
    EXPECT_EQ(e.Recurrence, c.recurrence);
    EXPECT_EQ(e.Exceptions, c.exceptions);
    EXPECT_EQ(e.Status, c.status);
    EXPECT_EQ(e.Zone, c.ownZone);
    EXPECT_EQ(WhenText(e), c.when);
  }
}

// All the rules hang on the same start, Monday 2 March 2026. A rule that names no day takes it
// from there: FREQ=WEEKLY becomes "on Monday", FREQ=MONTHLY "on day 2" and FREQ=YEARLY "on 2
// March". A number before a weekday picks one in the month, counted from the end when negative, so
// -1FR is the last Friday.
TEST(Calendar, RecurrenceInWords) {
  struct Case {
    const char* rule;
    const char* words;
  };
  const Case cases[] = {
      {"FREQ=DAILY", "every day"},
      {"FREQ=DAILY;INTERVAL=3;COUNT=5", "every 3 days, 5 times"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR", "every 2 weeks on Monday, Wednesday and Friday"},
      {"FREQ=WEEKLY", "every week on Monday"},
      {"FREQ=MONTHLY;BYDAY=2TU", "every month on the second Tuesday"},
      {"FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20261231", "every month on the last Friday until 2026-12-31"},
      {"FREQ=MONTHLY;BYMONTHDAY=15", "every month on day 15"},
      {"FREQ=MONTHLY", "every month on day 2"},
      {"FREQ=YEARLY", "every year on 2 March"},
  };
  // In UTC the start 09:00Z stays at 09:00 on 2 March, which the day names in the expected words
  // depend on.
  TZoneScope zone("UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // The first piece is made a std::string so that + joins text; two bare literals cannot be
    // added.
    const std::string ics = std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:r\r\n") +
                            "DTSTART:20260302T090000Z\r\nRRULE:" + c.rule +
                            "\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const TCalendarSummary s = SummarizeCalendar(ics);
    ASSERT_EQ(s.Events.size(), 1u);
    EXPECT_EQ(s.Events[0].Recurrence, c.words);
  }
}

// Broken lines and a zone nobody knows: warnings, and what could be read still shown.
TEST(Calendar, BrokenInputGivesWarningsAndWhatCouldBeRead) {
  TZoneScope zone("Europe/Berlin");
  const TCalendarSummary s = SummarizeCalendar(ReadFile(kFixtures / "calendar" / "broken.ics"));
  ASSERT_EQ(s.Events.size(), 1u);
  EXPECT_EQ(s.Events[0].Summary, "Broken but readable");
  EXPECT_EQ(s.Events[0].Location, "Crater");
  // With an unknown zone there is nothing to convert from, so the time keeps its written hour and
  // carries no offset, even though the user's zone is set.
  EXPECT_EQ(s.Events[0].Start, "2026-03-02T10:00:00");  // as written
  bool zoneWarned = false, lineWarned = false;
  // The flags collect over all the warnings, so neither their order nor further warnings matter.
  for (const std::string& w : s.Warnings) {
    zoneWarned |= w.find("Mars/Olympus_Mons") != std::string::npos;
    lineWarned |= w.find("broken calendar line") != std::string::npos;
  }
  EXPECT_TRUE(zoneWarned);
  EXPECT_TRUE(lineWarned);

  // From empty input to a calendar that breaks off inside an event: each has to give at least one
  // warning, and what events come out of it is left open.
  const char* garbage[] = {"", "not a calendar at all", "BEGIN:VCALENDAR\r\n",
                           "BEGIN:VEVENT\r\nDTSTART:2026\r\nEND:VEVENT\r\n",
                           "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nRRULE:FREQ=NONSENSE\r\n"};
  for (const char* g : garbage) {
    SCOPED_TRACE(g);
    const TCalendarSummary t = SummarizeCalendar(g);
    EXPECT_FALSE(t.Warnings.empty());
  }
}

// A zone whose rule repeats every second from year 1 would keep libical expanding it for
// hours: the rule is dropped with a warning and the zone's offset used as it stands.
TEST(Calendar, ZoneRulesMoreFrequentThanYearlyAreIgnored) {
  TZoneScope zone("UTC");
  // The second rule is yearly by name, but its BY parts multiply to 4 hours x 3 minutes x 2
  // seconds = 24 times on its day, so looking at FREQ alone would let it through.
  for (const char* rule : {"FREQ=SECONDLY", "FREQ=YEARLY;BYHOUR=0,1,2,3;BYMINUTE=0,1,2;BYSECOND=0,1"}) {
    SCOPED_TRACE(rule);
    const TCalendarSummary s = SummarizeCalendar(
        std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Odd\r\n"
                    "BEGIN:STANDARD\r\nDTSTART:00010101T000000\r\nRRULE:") +
        rule +
        "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nUID:x\r\nDTSTART;TZID=Odd:20260302T100000\r\nSUMMARY:s\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_EQ(s.Events.size(), 1u);
    // Both offsets of the zone are +01:00, so 10:00 there is 09:00 UTC with or without the dropped
    // rule.
    EXPECT_EQ(s.Events[0].Start, "2026-03-02T09:00:00+00:00");
    ASSERT_EQ(s.Warnings.size(), 1u);
    EXPECT_NE(s.Warnings[0].find("more often than once a year"), std::string::npos);
  }
}

TEST(Calendar, EventTextMarksACancellation) {
  TZoneScope zone("UTC");
  const TCalendarSummary s = SummarizeCalendar(ReadFile(kFixtures / "calendar" / "cancel.ics"));
  ASSERT_EQ(s.Events.size(), 1u);
  // This event has no location, recurrence or exceptions, and the text has no line for them. The
  // cancellation is put in front of the summary, on the first line.
  EXPECT_EQ(EventText(s.Events[0]),
            "What: CANCELLED: Quarterly review\n"
            "When: Mon 2 Mar 2026 09:00 \xe2\x80\x93 10:00\n"
            "Organizer: Alice Example <alice@example.org>\n"
            "Attendee: Bob Example <bob@example.org>\n");
}

TEST(Contacts, NamesAddressesAndNumbers) {
  TContactSummary s = SummarizeVCard(ReadFile(kFixtures / "contacts" / "bob.vcf"));
  for (const std::string& w : s.Warnings) ADD_FAILURE() << w;
  ASSERT_EQ(s.Contacts.size(), 1u);
  // Refers into s, which is assigned again further down, so bob must not be used after that point.
  const TContact& bob = s.Contacts[0];
  EXPECT_EQ(bob.Name, "Dr. Bob Q. Example");
  EXPECT_EQ(bob.Organization, "Example Corp, Research");
  EXPECT_EQ(bob.Title, "Chief Tinkerer");
  // The kinds of an address or number follow it in brackets, in lower case and joined by commas
  // when there are several, as in "(work, voice)". The order of the entries is checked as well.
  EXPECT_EQ(bob.Emails, (std::vector<std::string>{"bob@example.org (work)", "bob.home@example.net (home)"}));
  EXPECT_EQ(bob.Phones, (std::vector<std::string>{"+1 555 0100 (cell)", "+1 555 0101 (work, voice)"}));
  EXPECT_EQ(bob.Addresses,
            (std::vector<std::string>{"Suite 5, 1 Main Street, Floor 2, Springfield, IL, 62701, USA (work)"}));

  // vCard 2.1: quoted-printable in Latin-1, a soft line break, no FN.
  s = SummarizeVCard(ReadFile(kFixtures / "contacts" / "juergen.vcf"));
  for (const std::string& w : s.Warnings) ADD_FAILURE() << w;
  ASSERT_EQ(s.Contacts.size(), 1u);
  // With no FN in the card, the name has to be put together from its other name field, and the
  // Latin-1 letters come out as UTF-8: "ü" is c3 bc.
  EXPECT_EQ(s.Contacts[0].Name, "J\xc3\xbcrgen M\xc3\xbcller");
  EXPECT_EQ(s.Contacts[0].Phones, (std::vector<std::string>{"0301234567 (home)"}));
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and the "e" of "Hauptstraße" is one.
  EXPECT_EQ(s.Contacts[0].Addresses,
            (std::vector<std::string>{"Hauptstra\xc3\x9f" "e 1, Berlin, 10115, Germany (home)"}));
  EXPECT_EQ(ContactText(s.Contacts[0]),
            "Contact: J\xc3\xbcrgen M\xc3\xbcller\nPhone: 0301234567 (home)\n"
            "Address: Hauptstra\xc3\x9f" "e 1, Berlin, 10115, Germany (home)\n");

  // Broken: a line without a colon, no END.
  s = SummarizeVCard("BEGIN:VCARD\r\nFN:Half a card\r\nno colon here\r\nTEL:123");
  // The card is never closed and its last line has no line end, yet the fields read up to there
  // are kept, the final TEL among them.
  ASSERT_EQ(s.Contacts.size(), 1u);
  EXPECT_EQ(s.Contacts[0].Name, "Half a card");
  EXPECT_EQ(s.Contacts[0].Phones, (std::vector<std::string>{"123"}));
  // Two faults, two warnings: a broken line does not end the reading, and the missing END is still
  // reported.
  EXPECT_EQ(s.Warnings.size(), 2u);
  EXPECT_FALSE(SummarizeVCard("garbage").Warnings.empty());
}
