// Calendars and contacts: libical under our summary, and our own vCard reader. Never a
// fault, and every event read has text for the card.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "calendar/calendar.h"
#include "fuzz_check.h"

using namespace korvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const calendar::TCalendarSummary s = calendar::SummarizeCalendar(text);
  FUZZ_CHECK(!s.Events.empty() || !s.Warnings.empty());
  for (const calendar::TCalendarEvent& e : s.Events) {
    FUZZ_CHECK(!calendar::EventText(e).empty());
    calendar::WhenText(e);
  }
  const calendar::TContactSummary c = calendar::SummarizeVCard(text);
  FUZZ_CHECK(!c.Contacts.empty() || !c.Warnings.empty());
  for (const calendar::TContact& contact : c.Contacts) FUZZ_CHECK(!calendar::ContactText(contact).empty());
  return 0;
}
