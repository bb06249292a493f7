// libical's functions for calendar.cpp alone, called through a table that is filled when
// libical is first needed. Included once, after libical's own header; icalapi_end.h takes the
// names back at the end of the file (batched builds compile files together).
#include "util/dynlib.h"

// Names the libical functions that may be called through a table loaded at run time, builds that
// table, then redirects each plain function name to its slot. One name list feeds the table type,
// the accessor loads the library, and the macros turn an ordinary-looking call into a call through
// the accessor's result. The order matters: libical's own header, the table, the accessor, then
// the macros. A function added here needs a matching #define below, and the reverse. The macros
// dereference the table without a null check, so code must see a non-null accessor result before
// its first libical call.
#define KORVEL_ICAL_FUNCTIONS(X) \
  X(icalcomponent_free) \
  X(icalcomponent_get_first_component) \
  X(icalcomponent_get_first_property) \
  X(icalcomponent_get_location) \
  X(icalcomponent_get_next_component) \
  X(icalcomponent_get_next_property) \
  X(icalcomponent_get_parent) \
  X(icalcomponent_get_status) \
  X(icalcomponent_get_summary) \
  X(icalcomponent_get_timezone) \
  X(icalcomponent_get_uid) \
  X(icalcomponent_isa) \
  X(icalcomponent_remove_property) \
  X(icalerror_clear_errno) \
  X(icalerror_set_errors_are_fatal) \
  X(icalparameter_get_cn) \
  X(icalparameter_get_partstat) \
  X(icalparameter_get_tzid) \
  X(icalparser_parse_string) \
  X(icalproperty_free) \
  X(icalproperty_get_attendee) \
  X(icalproperty_get_dtend) \
  X(icalproperty_get_dtstart) \
  X(icalproperty_get_duration) \
  X(icalproperty_get_exdate) \
  X(icalproperty_get_first_parameter) \
  X(icalproperty_get_organizer) \
  X(icalproperty_get_recurrenceid) \
  X(icalproperty_get_rrule) \
  X(icalproperty_get_value) \
  X(icalproperty_get_value_as_string) \
  X(icalproperty_get_xlicerror) \
  X(icalrecurrencetype_day_day_of_week) \
  X(icalrecurrencetype_day_position) \
  X(icaltime_add) \
  X(icaltime_adjust) \
  X(icaltime_as_timet_with_zone) \
  X(icaltime_compare_date_only) \
  X(icaltime_day_of_week) \
  X(icaltime_is_date) \
  X(icaltime_is_null_time) \
  X(icaltime_is_utc) \
  X(icaltime_is_valid_time) \
  X(icaltimezone_get_builtin_timezone) \
  X(icaltimezone_get_builtin_timezone_from_tzid) \
  X(icaltimezone_get_location) \
  X(icaltimezone_get_tzid) \
  X(icaltimezone_get_utc_offset) \
  X(icaltimezone_get_utc_timezone) \
  X(icalvalue_get_datetime)
namespace korvel::calendar {
namespace {
// Has to stand before the #defines below. At this point the names are still libical's own
// identifiers; once the macros exist, each name passed on from the list could be replaced by an
// expression that calls Ical(), which can't name a table member.
KORVEL_DYNAMIC_API(TIcalApi, KORVEL_ICAL_FUNCTIONS)
// Null when the library cannot be loaded; *why says why.
const TIcalApi* Ical(std::string* why = nullptr) {
  // The versioned name comes first because it is the one a normal runtime install provides, while
  // the bare name usually belongs to the development package. Each macro below goes through this
  // function with why left null, so a caller that wants the reason for a failure has to ask for it
  // directly, before using any of the macros.
  return LoadDynamicApi<TIcalApi>({"libical.so.3", "libical.so"}, why);
}
}  // namespace
}  // namespace korvel::calendar
// Each macro takes no arguments, so it replaces the bare name wherever it appears, whether or not
// a call follows. The preprocessor doesn't expand a name again inside its own expansion, so the
// member after the arrow stays as written. The leading :: makes the lookup work from any
// namespace. Libical's header must not be included for the first time after this point, since its
// declarations would be rewritten too.
#define icalcomponent_free (::korvel::calendar::Ical()->icalcomponent_free)
#define icalcomponent_get_first_component (::korvel::calendar::Ical()->icalcomponent_get_first_component)
// The first/next pairs keep their position inside the component itself, so two loops over the
// properties of one component disturb each other.
#define icalcomponent_get_first_property (::korvel::calendar::Ical()->icalcomponent_get_first_property)
#define icalcomponent_get_location (::korvel::calendar::Ical()->icalcomponent_get_location)
#define icalcomponent_get_next_component (::korvel::calendar::Ical()->icalcomponent_get_next_component)
#define icalcomponent_get_next_property (::korvel::calendar::Ical()->icalcomponent_get_next_property)
#define icalcomponent_get_parent (::korvel::calendar::Ical()->icalcomponent_get_parent)
#define icalcomponent_get_status (::korvel::calendar::Ical()->icalcomponent_get_status)
#define icalcomponent_get_summary (::korvel::calendar::Ical()->icalcomponent_get_summary)
#define icalcomponent_get_timezone (::korvel::calendar::Ical()->icalcomponent_get_timezone)
#define icalcomponent_get_uid (::korvel::calendar::Ical()->icalcomponent_get_uid)
#define icalcomponent_isa (::korvel::calendar::Ical()->icalcomponent_isa)
// Only detaches the property; whoever removes it then owns it and releases it with
// icalproperty_free.
#define icalcomponent_remove_property (::korvel::calendar::Ical()->icalcomponent_remove_property)
#define icalerror_clear_errno (::korvel::calendar::Ical()->icalerror_clear_errno)
#define icalerror_set_errors_are_fatal (::korvel::calendar::Ical()->icalerror_set_errors_are_fatal)
#define icalparameter_get_cn (::korvel::calendar::Ical()->icalparameter_get_cn)
#define icalparameter_get_partstat (::korvel::calendar::Ical()->icalparameter_get_partstat)
#define icalparameter_get_tzid (::korvel::calendar::Ical()->icalparameter_get_tzid)
// The component returned belongs to the caller and is released with icalcomponent_free, which also
// ends the life of the properties still inside it.
#define icalparser_parse_string (::korvel::calendar::Ical()->icalparser_parse_string)
#define icalproperty_free (::korvel::calendar::Ical()->icalproperty_free)
#define icalproperty_get_attendee (::korvel::calendar::Ical()->icalproperty_get_attendee)
#define icalproperty_get_dtend (::korvel::calendar::Ical()->icalproperty_get_dtend)
#define icalproperty_get_dtstart (::korvel::calendar::Ical()->icalproperty_get_dtstart)
#define icalproperty_get_duration (::korvel::calendar::Ical()->icalproperty_get_duration)
#define icalproperty_get_exdate (::korvel::calendar::Ical()->icalproperty_get_exdate)
#define icalproperty_get_first_parameter (::korvel::calendar::Ical()->icalproperty_get_first_parameter)
#define icalproperty_get_organizer (::korvel::calendar::Ical()->icalproperty_get_organizer)
#define icalproperty_get_recurrenceid (::korvel::calendar::Ical()->icalproperty_get_recurrenceid)
#define icalproperty_get_rrule (::korvel::calendar::Ical()->icalproperty_get_rrule)
#define icalproperty_get_value (::korvel::calendar::Ical()->icalproperty_get_value)
// The string returned lives in libical's temporary buffers, so it is to be copied if kept and not
// freed.
#define icalproperty_get_value_as_string (::korvel::calendar::Ical()->icalproperty_get_value_as_string)
#define icalproperty_get_xlicerror (::korvel::calendar::Ical()->icalproperty_get_xlicerror)
#define icalrecurrencetype_day_day_of_week (::korvel::calendar::Ical()->icalrecurrencetype_day_day_of_week)
#define icalrecurrencetype_day_position (::korvel::calendar::Ical()->icalrecurrencetype_day_position)
#define icaltime_add (::korvel::calendar::Ical()->icaltime_add)
#define icaltime_adjust (::korvel::calendar::Ical()->icaltime_adjust)
#define icaltime_as_timet_with_zone (::korvel::calendar::Ical()->icaltime_as_timet_with_zone)
#define icaltime_compare_date_only (::korvel::calendar::Ical()->icaltime_compare_date_only)
#define icaltime_day_of_week (::korvel::calendar::Ical()->icaltime_day_of_week)
#define icaltime_is_date (::korvel::calendar::Ical()->icaltime_is_date)
#define icaltime_is_null_time (::korvel::calendar::Ical()->icaltime_is_null_time)
#define icaltime_is_utc (::korvel::calendar::Ical()->icaltime_is_utc)
#define icaltime_is_valid_time (::korvel::calendar::Ical()->icaltime_is_valid_time)
#define icaltimezone_get_builtin_timezone (::korvel::calendar::Ical()->icaltimezone_get_builtin_timezone)
#define icaltimezone_get_builtin_timezone_from_tzid (::korvel::calendar::Ical()->icaltimezone_get_builtin_timezone_from_tzid)
#define icaltimezone_get_location (::korvel::calendar::Ical()->icaltimezone_get_location)
#define icaltimezone_get_tzid (::korvel::calendar::Ical()->icaltimezone_get_tzid)
#define icaltimezone_get_utc_offset (::korvel::calendar::Ical()->icaltimezone_get_utc_offset)
#define icaltimezone_get_utc_timezone (::korvel::calendar::Ical()->icaltimezone_get_utc_timezone)
#define icalvalue_get_datetime (::korvel::calendar::Ical()->icalvalue_get_datetime)
