// iCalendar through libical, which no other folder uses.
#include "calendar/calendar.h"

#include <libical/ical.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "charset/korvelchar.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "util/ascii.h"
#include "util/korvelutil.h"

#include "calendar/icalapi.h"


namespace korvel::calendar {

namespace {

// libical keeps its time zones and error state in globals.
std::mutex& IcalLock() {
  // A function-local static is built on first use and C++ makes that thread-safe, so no start-up
  // order matters. SummarizeCalendar takes the lock once and the helpers below run under it; as
  // std::mutex is not recursive, a helper that took it again would deadlock.
  static std::mutex lock;
  return lock;
}

// Freeing the root frees its whole component tree. The raw icalcomponent and icalproperty pointers
// used below are borrowed from that tree, so none may be kept once the root's unique_ptr is gone.
struct TComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

// "mailto:a@b" -> "a@b"; with a common name "Name <a@b>".
std::string Person(icalproperty* p, const char* value) {
  std::string address = value ? value : "";
  // The scheme is compared without regard to case, so "MAILTO:a@b" is stripped too; an address
  // without it stays as it is.
  if (address.size() >= 7 && EqualsNoCase(std::string_view(address).substr(0, 7), "mailto:"))
    address.erase(0, 7);
  std::string name;
  if (icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER))
    if (const char* v = icalparameter_get_cn(cn)) name = v;
  // A CN may still carry its quotes: "\"Ann Lee\"" becomes "Ann Lee". The size check keeps a lone
  // quote from counting as both the opening and the closing one.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = name.substr(1, name.size() - 2);
  if (name.empty()) return address;
  // A name that merely repeats the address would give "a@b <a@b>", so one of them is enough.
  if (address.empty() || EqualsNoCase(name, address)) return name;
  return name + " <" + address + ">";
}

// Null for any other answer, in which case ReadEvent adds nothing after the attendee's name.
const char* PartStatWord(icalparameter_partstat s) {
  switch (s) {
    case ICAL_PARTSTAT_ACCEPTED: return "accepted";
    case ICAL_PARTSTAT_DECLINED: return "declined";
    case ICAL_PARTSTAT_TENTATIVE: return "tentative";
    case ICAL_PARTSTAT_DELEGATED: return "delegated";
    case ICAL_PARTSTAT_NEEDSACTION: return "no answer yet";
    default: return nullptr;
  }
}

// libical counts weekdays from 1 = Sunday. Anything outside 1..7 gives an empty string instead of
// an index past the table.
const char* WeekdayName(int day) {
  static const char* kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
  return day >= 1 && day <= 7 ? kNames[day - 1] : "";
}

// Months count from 1. A month of 0, as in a start that could not be read, gives an empty string.
const char* MonthName(int month) {
  static const char* kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

// Negative numbers count from the end of the month, as in an RRULE: -1 is "last", so BYDAY=-1FR
// reads "the last Friday".
std::string Ordinal(int n) {
  switch (n) {
    case 1: return "first";
    case 2: return "second";
    case 3: return "third";
    case 4: return "fourth";
    case 5: return "fifth";
    case -1: return "last";
    case -2: return "second to last";
    default: return std::to_string(n) + "th";
  }
}

// {"Monday", "Tuesday", "Friday"} becomes "Monday, Tuesday and Friday"; a single word stands alone
// and an empty list gives an empty string.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

// A time of the event as the user reads it.
struct TWhen {
  std::string Iso;       // see TCalendarEvent::Start
  std::string Date;      // YYYY-MM-DD in the user's zone
  std::string Written;   // HH:MM as written in the event's own zone, for a foreign zone
  std::string ZoneName;  // the event's zone, when it differs from the user's
  bool Known = false;
};

// The width is a minimum, not a limit, so the buffer has room for any int and not just for two
// digits.
std::string Two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Three ints of up to 11 characters, two dashes and the terminator make 36 bytes, so even absurd
// years fit.
std::string DateOf(int y, int m, int d) {
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

// The zone a property's time is in: its TZID found among the calendar's VTIMEZONEs, else
// among the zones libical knows by name; null for UTC, floating and unknown zones.
icaltimezone* ZoneOf(icalcomponent* comp, icalproperty* prop, std::string* unknown) {
  // No TZID means the time is UTC or floating; Convert tells the two apart from the time itself.
  icalparameter* param = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
  if (!param) return nullptr;
  const char* tzid = icalparameter_get_tzid(param);
  if (!tzid) return nullptr;
  // VTIMEZONE components sit beside the event in the calendar, not inside it, hence the climb
  // through the parents. The calendar's own definition is tried before libical's built-in zones,
  // so the sender's rules win when both know the name.
  for (icalcomponent* c = comp; c; c = icalcomponent_get_parent(c))
    if (icaltimezone* tz = icalcomponent_get_timezone(c, tzid)) return tz;
  if (icaltimezone* tz = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return tz;
  if (icaltimezone* tz = icaltimezone_get_builtin_timezone(tzid)) return tz;
  // Set just when a TZID was given and nothing matched it, so the caller can tell an unknown zone
  // from no zone at all.
  if (unknown) *unknown = tzid;
  return nullptr;
}

// Turns a libical time into the user's local time. A null or invalid time comes back with Known
// false and empty strings, and callers test Known or the empty string. Relies on the process's own
// time zone through localtime_r.
TWhen Convert(icaltimetype t, icaltimezone* zone) {
  TWhen w;
  if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return w;
  w.Known = true;
  // A bare date names a day, not a moment. Shifting it between zones could move an all-day event
  // to the day before or after, so it is copied as it stands.
  if (icaltime_is_date(t)) {
    w.Iso = w.Date = DateOf(t.year, t.month, t.day);
    return w;
  }
  const bool utc = icaltime_is_utc(t);
  if (!utc && !zone) {
    // Floating, or a zone nobody knows: the wall-clock time as written.
    w.Date = DateOf(t.year, t.month, t.day);
    // No offset is appended here, which sets such a time apart from a converted one:
    // "2024-05-07T10:00:00" against "2024-05-07T10:00:00+02:00".
    w.Iso = w.Date + "T" + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
    return w;
  }
  // For a zone from the calendar this makes libical expand the zone's rules, which is why
  // TameZoneRules has to run before any event is read.
  const time_t when = icaltime_as_timet_with_zone(t, utc ? icaltimezone_get_utc_timezone() : zone);
  std::tm local{};
  localtime_r(&when, &local);
  w.Date = DateOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Seconds east of UTC, in force at that moment and so with summer time included. The sign is
  // written separately because integer division would lose it for offsets under an hour: -12600
  // gives '-', 3 and 30, thus "-03:30".
  const long offset = local.tm_gmtoff;
  char zoneText[48];
  std::snprintf(zoneText, sizeof zoneText, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                std::labs(offset) / 3600, std::labs(offset) % 3600 / 60);
  w.Iso = w.Date + "T" + Two(local.tm_hour) + ":" + Two(local.tm_min) + ":" +
          Two(local.tm_sec) + zoneText;
  // Is the event's own zone a different one, at that moment?
  if (zone) {
    int dst = 0;
    // Offsets at the event's own time are compared, not zone names. Two zones with different names
    // but the same clock at that moment need no note for the user, while one zone pair may differ
    // in March and agree in June.
    const int eventOffset = icaltimezone_get_utc_offset(zone, &t, &dst);
    if (eventOffset != offset) {
      w.Written = Two(t.hour) + ":" + Two(t.minute);
      // The location is a readable name such as "Europe/Berlin"; a zone without one falls back to
      // its TZID.
      const char* name = icaltimezone_get_location(zone);
      if (!name || !*name) name = icaltimezone_get_tzid(zone);
      w.ZoneName = name ? name : "";
    }
  }
  return w;
}

// A missing property gives an empty TWhen without a warning. With an unknown zone Convert gets a
// null zone and keeps the wall-clock time, so the event is still shown and the warning says why it
// was not converted.
TWhen PropertyTime(icalcomponent* comp, icalproperty_kind kind, std::vector<std::string>& warnings) {
  icalproperty* prop = icalcomponent_get_first_property(comp, kind);
  if (!prop) return {};
  std::string unknown;
  icaltimezone* zone = ZoneOf(comp, prop, &unknown);
  icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(prop));
  if (!unknown.empty())
    warnings.push_back("unknown time zone \"" + unknown + "\": the time is shown as written");
  return Convert(t, zone);
}

// Puts a repeat rule into words, such as "every 2 weeks on Monday and Wednesday, 10 times". What
// the rule leaves out is filled in from the event's start, as iCalendar itself does.
std::string RecurrenceWords(const icalrecurrencetype& r, const icaltimetype& start,
                            const TWhen& startWhen) {
  std::string out;
  // A missing, zero or negative interval counts as 1.
  const int interval = r.interval > 1 ? r.interval : 1;
  auto every = [&](const char* one, const char* many) {
    return interval == 1 ? std::string("every ") + one
                         : "every " + std::to_string(interval) + " " + many;
  };
  std::vector<std::string> days;
  // The BY arrays end at a sentinel value unless full, so both tests are needed. Each BYDAY entry
  // packs a position and a weekday into one number, position * 8 + weekday: 2TU is 19, which
  // unpacks to position 2 and day 3, "the second Tuesday". Position 0 means that weekday every
  // time.
  for (int i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    const int pos = icalrecurrencetype_day_position(r.by_day[i]);
    const std::string name = WeekdayName(icalrecurrencetype_day_day_of_week(r.by_day[i]));
    days.push_back(pos == 0 ? name : "the " + Ordinal(pos) + " " + name);
  }
  std::vector<std::string> monthDays;
  for (int i = 0; i < ICAL_BY_MONTHDAY_SIZE && r.by_month_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
    monthDays.push_back(r.by_month_day[i] < 0 ? Ordinal(r.by_month_day[i]) + " day"
                                              : "day " + std::to_string(r.by_month_day[i]));
  const bool startKnown = !icaltime_is_null_time(start);
  switch (r.freq) {
    case ICAL_SECONDLY_RECURRENCE: out = every("second", "seconds"); break;
    case ICAL_MINUTELY_RECURRENCE: out = every("minute", "minutes"); break;
    case ICAL_HOURLY_RECURRENCE: out = every("hour", "hours"); break;
    case ICAL_DAILY_RECURRENCE:
      out = every("day", "days");
      if (!days.empty()) out += " on " + JoinWords(days);
      break;
    case ICAL_WEEKLY_RECURRENCE:
      out = every("week", "weeks");
      // A weekly rule without BYDAY repeats on the weekday of its start, so that day is named.
      if (days.empty() && startKnown)
        days.push_back(WeekdayName(icaltime_day_of_week(start)));
      if (!days.empty()) out += " on " + JoinWords(days);
      break;
    case ICAL_MONTHLY_RECURRENCE:
      out = every("month", "months");
      if (!days.empty()) {
        out += " on " + JoinWords(days);
      } else if (!monthDays.empty()) {
        out += " on " + JoinWords(monthDays);
      } else if (startKnown) {
        // With neither BYDAY nor BYMONTHDAY the rule falls on the start's day of the month.
        out += " on day " + std::to_string(start.day);
      }
      break;
    case ICAL_YEARLY_RECURRENCE: {
      out = every("year", "years");
      // The month comes from the start when the rule names none. If the start is unknown too,
      // start.month is 0 and MonthName gives an empty string.
      int month = r.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX ? r.by_month[0] : start.month;
      if (!days.empty()) {
        out += " on " + JoinWords(days) + " of " + MonthName(month);
      } else if (startKnown) {
        int day = r.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX ? r.by_month_day[0] : start.day;
        out += " on " + std::to_string(day) + " " + MonthName(month);
      }
      break;
    }
    // A frequency without wording here gives an empty text, and EventText then leaves out its
    // "Repeats" line.
    default: return "";
  }
  (void)startWhen;
  // iCalendar allows COUNT or UNTIL in a rule, not both, hence the else.
  if (r.count > 0) {
    out += ", " + std::to_string(r.count) + (r.count == 1 ? " time" : " times");
  } else if (!icaltime_is_null_time(r.until)) {
    // A UTC limit is brought to the user's zone before its date is taken: 03:00 UTC on 1 April
    // reads "until 2024-03-31" for a user four hours behind. A floating limit or a plain date
    // keeps the date as written.
    TWhen until = Convert(r.until, icaltime_is_utc(r.until) ? icaltimezone_get_utc_timezone() : nullptr);
    if (until.Known) out += " until " + until.Date;
  }
  return out;
}

// libical expands a zone's rules from their first year to the event's, one occurrence at
// a time: a rule that fires every second from year 1 would take hours. Real zones change
// once or twice a year; other rules are dropped, and the zone's fixed offset stands.
int Entries(const short* values, int size) {
  // Counts the values in use in a BY array, up to the sentinel or the array's full size.
  int n = 0;
  while (n < size && values[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
  return n;
}

// Yearly, on one day of one month, as every real zone changes: "the last Sunday of March",
// "the first Sunday on or after the 8th".
bool PlainYearlyRule(const icalrecurrencetype& r) {
  // The seven month days are there for "the first Sunday on or after the 8th", which is written as
  // BYDAY=SU with BYMONTHDAY=8 to 14: seven candidates, of which one is a Sunday. The time parts
  // must be absent, as each extra value would multiply the occurrences.
  return r.freq == ICAL_YEARLY_RECURRENCE && Entries(r.by_second, ICAL_BY_SECOND_SIZE) == 0 &&
         Entries(r.by_minute, ICAL_BY_MINUTE_SIZE) == 0 && Entries(r.by_hour, ICAL_BY_HOUR_SIZE) == 0 &&
         Entries(r.by_year_day, ICAL_BY_YEARDAY_SIZE) == 0 &&
         Entries(r.by_week_no, ICAL_BY_WEEKNO_SIZE) == 0 &&
         Entries(r.by_set_pos, ICAL_BY_SETPOS_SIZE) <= 1 && Entries(r.by_month, ICAL_BY_MONTH_SIZE) <= 1 &&
         Entries(r.by_day, ICAL_BY_DAY_SIZE) <= 1 && Entries(r.by_month_day, ICAL_BY_MONTHDAY_SIZE) <= 7;
}

// Changes the parsed tree in place and must come before any time of this calendar is converted.
void TameZoneRules(icalcomponent* calendar, std::vector<std::string>& warnings) {
  for (icalcomponent* zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone;
       zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
    // The children of a VTIMEZONE are its STANDARD and DAYLIGHT parts, each with rules of its own.
    for (icalcomponent* rule = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); rule;
         rule = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
      // Gathered first and removed afterwards, because the first/next calls keep their position
      // inside the component and removing a property during the walk would disturb it.
      std::vector<icalproperty*> drop;
      for (icalproperty* p = icalcomponent_get_first_property(rule, ICAL_RRULE_PROPERTY); p;
           p = icalcomponent_get_next_property(rule, ICAL_RRULE_PROPERTY))
        if (!PlainYearlyRule(icalproperty_get_rrule(p))) drop.push_back(p);
      for (icalproperty* p : drop) {
        // Removing detaches the property from its component and leaves it to the caller to free;
        // the root no longer does that.
        icalcomponent_remove_property(rule, p);
        icalproperty_free(p);
      }
      if (!drop.empty()) warnings.push_back("a time zone rule that changes more often than once a year was ignored");
    }
  }
}

// libical's parser leaves an X-LIC-ERROR property where it could not make sense of a line, and
// this gathers them from the whole tree. The depth limit keeps deeply nested input from exhausting
// the stack, and at 50 warnings no more broken lines are added.
void CollectErrors(icalcomponent* c, std::vector<std::string>& warnings, int depth = 0) {
  if (depth > 64) return;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
    const char* text = icalproperty_get_xlicerror(p);
    if (warnings.size() < 50) warnings.push_back(std::string("broken calendar line: ") + (text ? text : "?"));
  }
  for (icalcomponent* s = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); s;
       s = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
    CollectErrors(s, warnings, depth + 1);
}

// libical returns null for a property the event lacks, and a std::string must not be built from
// null.
std::string Text(const char* s) { return s ? s : ""; }

// Fills one event from its VEVENT. Whatever is missing stays empty, which EventText takes as a
// line to leave out. The caller must hold IcalLock.
TCalendarEvent ReadEvent(icalcomponent* ev, const std::string& method,
                         std::vector<std::string>& warnings) {
  TCalendarEvent e;
  e.Method = method;
  e.Summary = Text(icalcomponent_get_summary(ev));
  e.Location = Text(icalcomponent_get_location(ev));
  const TWhen start = PropertyTime(ev, ICAL_DTSTART_PROPERTY, warnings);
  TWhen end = PropertyTime(ev, ICAL_DTEND_PROPERTY, warnings);
  icaltimetype startTime{};
  if (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY))
    startTime = icalproperty_get_dtstart(p);
  // An event is all-day when its DTSTART is a date without a time.
  e.AllDay = start.Known && icaltime_is_date(startTime);
  if (!end.Known && start.Known && !e.AllDay) {
    // A DURATION instead of an end.
    if (icalproperty* d = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
      // The length is added to the start as written, and the sum is then converted in the start's
      // zone. A DTSTART at 09:00 with PT1H30M ends at 10:30 there.
      icaltimetype t = icaltime_add(startTime, icalproperty_get_duration(d));
      std::string unknown;
      icalproperty* sp = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY);
      // An unknown zone was already reported when the start was read, so the name is dropped here.
      end = Convert(t, ZoneOf(ev, sp, &unknown));
    }
  }
  e.Start = start.Iso;
  if (e.AllDay) {
    // The end of an all-day event is the day after its last.
    icalproperty* p = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY);
    if (p) {
      icaltimetype last = icalproperty_get_dtend(p);
      // DTSTART 20240501 with DTEND 20240503 covers two days, so End becomes 2024-05-02. An end
      // not later than the start is passed over, and the event then ends on its first day.
      if (icaltime_is_date(last) && icaltime_compare_date_only(last, startTime) > 0) {
        icaltime_adjust(&last, -1, 0, 0, 0);
        e.End = DateOf(last.year, last.month, last.day);
      }
    }
    if (e.End.empty()) e.End = e.Start;
  } else {
    e.End = end.Iso;
  }
  // Both times in the event's own zone, such as "09:00 – 10:00 America/New_York"; empty when that
  // zone's clock agrees with the user's.
  if (!start.ZoneName.empty()) {
    e.Zone = start.Written;
    if (!end.Written.empty()) e.Zone += " \xe2\x80\x93 " + end.Written;
    e.Zone += " " + start.ZoneName;
  }
  if (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ORGANIZER_PROPERTY))
    e.Organizer = Person(p, icalproperty_get_organizer(p));
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
    std::string a = Person(p, icalproperty_get_attendee(p));
    if (icalparameter* ps = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER))
      if (const char* w = PartStatWord(icalparameter_get_partstat(ps))) a += std::string(" (") + w + ")";
    e.Attendees.push_back(std::move(a));
  }
  if (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY))
    e.Recurrence = RecurrenceWords(icalproperty_get_rrule(p), startTime, start);
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
    TWhen w = Convert(icalproperty_get_exdate(p), ZoneOf(ev, p, nullptr));
    // An exception whose date cannot be read is left out instead of giving "not on" with nothing
    // after it.
    if (w.Known) e.Exceptions.push_back("not on " + w.Date);
  }
  switch (icalcomponent_get_status(ev)) {
    case ICAL_STATUS_CONFIRMED: e.Status = "confirmed"; break;
    case ICAL_STATUS_TENTATIVE: e.Status = "tentative"; break;
    case ICAL_STATUS_CANCELLED: e.Status = "cancelled"; break;
    default: break;
  }
  // Comes after the STATUS switch because METHOD:CANCEL withdraws the event whatever its own
  // status says.
  if (method == "CANCEL") e.Status = "cancelled";
  return e;
}

}  // namespace

// Takes UTF-8 text. Failure is told through Warnings with Events left empty, never by an exception
// of its own, so a caller can show whatever came back.
TCalendarSummary SummarizeCalendar(std::string_view ics) {
  TCalendarSummary out;
  // Asked before any libical call, since nothing below can work when it fails.
  if (std::string why; !Ical(&why)) {
    out.Warnings.push_back("calendars cannot be read here: libical: " + why);
    return out;
  }
  std::lock_guard<std::mutex> guard(IcalLock());
  // Depending on how it was built, libical may abort the process on an internal error; broken mail
  // must not end the program.
  icalerror_set_errors_are_fatal(0);
  // The parser takes a C string, so the text is cut at its first NUL, or kept whole when find
  // returns npos. The copy also supplies the terminator that a string_view lacks.
  const std::string text(ics.substr(0, ics.find('\0')));
  std::unique_ptr<icalcomponent, TComponentFree> root(icalparser_parse_string(text.c_str()));
  // The error state is global, so what parsing left there is cleared before the calls that follow.
  icalerror_clear_errno();
  if (!root) {
    out.Warnings.push_back("no calendar could be read");
    return out;
  }
  CollectErrors(root.get(), out.Warnings);
  std::vector<icalcomponent*> calendars;
  // Text with several top-level components comes back under a wrapper root, whose VCALENDARs are
  // then taken one by one. When there is no VCALENDAR at all, as with a lone VEVENT, the root
  // itself stands in for the calendar.
  if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
    calendars.push_back(root.get());
  } else {
    for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT))
      calendars.push_back(c);
    if (calendars.empty()) calendars.push_back(root.get());
  }
  for (icalcomponent* cal : calendars) {
    TameZoneRules(cal, out.Warnings);
    std::string method;
    if (icalproperty* m = icalcomponent_get_first_property(cal, ICAL_METHOD_PROPERTY))
      if (const char* v = icalproperty_get_value_as_string(m)) method = v;
    // Overrides of one occurrence (RECURRENCE-ID) are told as exceptions of their series.
    std::map<std::string, std::size_t> series;
    // Two passes, because an override may come before its series in the text. The series map holds
    // indexes into out.Events, not pointers, since push_back may move the events.
    std::vector<icalcomponent*> overrides;
    std::vector<icalcomponent*> events;
    // The lone VEVENT case from above: the "calendar" is the event, and the walk for child events
    // would not find it.
    if (icalcomponent_isa(cal) == ICAL_VEVENT_COMPONENT) events.push_back(cal);
    for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT))
      events.push_back(ev);
    for (icalcomponent* ev : events) {
      if (icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY)) {
        overrides.push_back(ev);
        continue;
      }
      const std::string uid = Text(icalcomponent_get_uid(ev));
      // An event without a UID is listed but not entered in the map, so an override without a UID
      // cannot attach itself to it. Of two events with one UID, the later takes the overrides.
      if (!uid.empty()) series[uid] = out.Events.size();
      out.Events.push_back(ReadEvent(ev, method, out.Warnings));
    }
    for (icalcomponent* ev : overrides) {
      const std::string uid = Text(icalcomponent_get_uid(ev));
      auto it = series.find(uid);
      TCalendarEvent changed = ReadEvent(ev, method, out.Warnings);
      // An invitation may carry a single changed occurrence without its series; it is then shown
      // as an event of its own.
      if (it == series.end()) {
        out.Events.push_back(std::move(changed));
        continue;
      }
      icalproperty* rid = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
      // RECURRENCE-ID is the time the occurrence would have had, and so tells which one is meant.
      const TWhen was = Convert(icalproperty_get_recurrenceid(rid), ZoneOf(ev, rid, nullptr));
      TCalendarEvent& master = out.Events[it->second];
      if (changed.Cancelled()) {
        master.Exceptions.push_back("not on " + was.Date);
      } else {
        // Reads like "2024-05-06 moved to Tue 7 May 2024 10:00 – 11:00"; the place is added when
        // it is given and differs from that of the series.
        std::string line = was.Date + " moved to " + WhenText(changed);
        if (!changed.Location.empty() && changed.Location != master.Location)
          line += " at " + changed.Location;
        master.Exceptions.push_back(line);
      }
    }
  }
  if (out.Events.empty()) out.Warnings.push_back("the calendar holds no event");
  return out;
}

namespace {

// An hour of -1 means that no time was given, which midnight (0) could not express.
struct TParsedIso {
  int Y = 0, M = 0, D = 0, h = -1, m = 0;
};

// Reads fixed positions of the text Convert makes: characters 0 to 9 are the date, 11 to 15 the
// time. Seconds and offset are ignored, the time being local already. An empty string leaves the
// defaults.
TParsedIso ParseIso(std::string_view s) {
  TParsedIso p;
  if (s.size() >= 10) std::sscanf(std::string(s.substr(0, 10)).c_str(), "%d-%d-%d", &p.Y, &p.M, &p.D);
  if (s.size() >= 16 && s[10] == 'T') std::sscanf(std::string(s.substr(11, 5)).c_str(), "%d:%d", &p.h, &p.m);
  return p;
}

int DayOfWeek(int y, int m, int d) {  // 0 = Sunday
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 1 || m > 12) return 0;
  // January and February count with the year before, so that a leap day falls at the end of the
  // counted year.
  y -= m < 3;
  // For 7 May 2024: 2024 + 506 - 20 + 5 + 0 + 7 = 2522, which leaves 2 on division by 7, a
  // Tuesday. The second "+ 7" and "% 7" keep a negative sum within 0..6, as DayText uses the
  // result as an index.
  return ((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7 + 7) % 7;
}

std::string DayText(const TParsedIso& p) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (p.M < 1 || p.M > 12) return "";
  return std::string(kDays[DayOfWeek(p.Y, p.M, p.D)]) + " " + std::to_string(p.D) + " " +
         kMonths[p.M - 1] + " " + std::to_string(p.Y);
}

}  // namespace

// Gives "Tue 7 May 2024 10:00 – 11:00" within one day, and names the second day too when the event
// ends on another. An empty End parses to hour -1, so the text stops after the start.
std::string WhenText(const TCalendarEvent& e) {
  if (e.Start.empty()) return "";
  const TParsedIso s = ParseIso(e.Start), f = ParseIso(e.End);
  const bool sameDay = s.Y == f.Y && s.M == f.M && s.D == f.D;
  const std::string dash = " \xe2\x80\x93 ";
  if (e.AllDay) {
    if (e.End.empty() || sameDay) return DayText(s) + " (all day)";
    return DayText(s) + dash + DayText(f) + " (all day)";
  }
  std::string out = DayText(s);
  if (s.h >= 0) out += " " + Two(s.h) + ":" + Two(s.m);
  if (!e.End.empty() && f.h >= 0) out += dash + (sameDay ? "" : DayText(f) + " ") + Two(f.h) + ":" + Two(f.m);
  return out;
}

// One labelled line for each thing known; "What" is there in any case, with "(no title)" for an
// event without a summary.
std::string EventText(const TCalendarEvent& e) {
  std::string out;
  std::string what = e.Summary.empty() ? "(no title)" : e.Summary;
  if (e.Cancelled()) what = "CANCELLED: " + what;
  out += "What: " + what + "\n";
  if (!e.Start.empty()) {
    out += "When: " + WhenText(e);
    if (!e.Zone.empty()) out += " (" + e.Zone + ")";
    out += "\n";
  }
  if (!e.Recurrence.empty()) out += "Repeats: " + e.Recurrence + "\n";
  for (const std::string& x : e.Exceptions) out += "Except: " + x + "\n";
  if (!e.Location.empty()) out += "Where: " + e.Location + "\n";
  if (!e.Organizer.empty()) out += "Organizer: " + e.Organizer + "\n";
  for (const std::string& a : e.Attendees) out += "Attendee: " + a + "\n";
  return out;
}

// The declared label and the bytes together decide the charset. Text already in UTF-8 is copied
// without a conversion.
std::string TextUtf8(std::string_view bytes, std::string_view charsetLabel) {
  const TCharsetCode from = DecodingCharset(charsetLabel, bytes);
  if (from == csUtf8) return std::string(bytes);
  return ConvertCharset(bytes, from, csUtf8);
}

// The result says whether the part was of a kind handled here, not whether it could be read: a
// broken calendar returns true with a warning on the part. On false, into is untouched. Entries
// are appended, so one TPartSummaries can gather several parts.
bool SummarizePart(const TMimePart& part, std::string_view decoded, TPartSummaries& into) {
  std::vector<std::string> warnings;
  if (IsCalendarPart(part)) {
    TCalendarSummary s = SummarizeCalendar(TextUtf8(decoded, part.DeclaredCharsetName));
    for (TCalendarEvent& e : s.Events) into.Events.push_back(std::move(e));
    warnings = std::move(s.Warnings);
  } else if (IsContactPart(part)) {
    TContactSummary s = SummarizeVCard(TextUtf8(decoded, part.DeclaredCharsetName));
    for (TContact& c : s.Contacts) into.Contacts.push_back(std::move(c));
    warnings = std::move(s.Warnings);
  } else {
    return false;
  }
  if (warnings.empty()) return true;
  // One warning for the part (a part keeps one of each code), in the user's charset like
  // all the message's text.
  std::string text;
  for (const std::string& w : warnings) text += (text.empty() ? "" : "; ") + w;
  const TCharsetCode user = SystemCharset();
  // The gathered text is UTF-8, as the calendar or card was converted before it was read, so it
  // needs converting just when the user's charset is another one.
  part.Warn(TWarningCode::CalendarFault, 0, user == csUtf8 ? text : ConvertCharset(text, csUtf8, user));
  return true;
}

}  // namespace korvel::calendar

#include "calendar/icalapi_end.h"
