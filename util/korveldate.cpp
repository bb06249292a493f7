// The date-time form and the mail date parser of korvelutil.h.
#include "util/korvelutil.h"

#include <langinfo.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace korvel {

// ---- date-time -----------------------------------------------------------------------

namespace {

namespace chr = std::chrono;

// Day 0 of TDateTime.
constexpr chr::sys_days kEpoch{chr::year{1899} / 12 / 30};
using TDays = chr::duration<double, chr::days::period>;

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  result = static_cast<TDateTime>((chr::sys_days{date} - kEpoch).count());
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result))
    throw std::out_of_range("invalid date " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                            std::to_string(day));
  return result;
}

TDateTime EncodeTime(int hours, int minutes, int seconds, int milliseconds) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
      milliseconds < 0 || milliseconds > 999)
    throw std::out_of_range("invalid time " + std::to_string(hours) + ":" + std::to_string(minutes) +
                            ":" + std::to_string(seconds) + "." + std::to_string(milliseconds));
  return TDays{chr::hours{hours} + chr::minutes{minutes} + chr::seconds{seconds} +
               chr::milliseconds{milliseconds}}
      .count();
}

namespace {

// llround for |x| below 2^53, where the cast and the difference are exact. Kept out of the
// maths library, which would be loaded at every start for this one call.
long long RoundHalfAway(double x) {
  long long whole = static_cast<long long>(x);  // toward zero
  const double fraction = x - static_cast<double>(whole);
  if (fraction >= 0.5) ++whole;
  else if (fraction <= -0.5) --whole;
  return whole;
}

}  // namespace

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hours, int& minutes,
                    int& seconds) {
  // Far beyond any encodable date the fields mean nothing; keep the arithmetic defined.
  constexpr double kLimit = 1e8;
  if (!std::isfinite(value)) value = 0;
  value = std::clamp(value, -kLimit, kLimit);
  // Round to the millisecond so that encoded times come back exactly.
  const chr::milliseconds total{RoundHalfAway(value * 86400000.0)};
  const auto days = chr::floor<chr::days>(total);  // the time counts forward from midnight
  const chr::year_month_day date{kEpoch + days};
  const chr::hh_mm_ss time{total - days};
  year = static_cast<int>(date.year());
  month = static_cast<int>(static_cast<unsigned>(date.month()));
  day = static_cast<int>(static_cast<unsigned>(date.day()));
  hours = static_cast<int>(time.hours().count());
  minutes = static_cast<int>(time.minutes().count());
  seconds = static_cast<int>(time.seconds().count());
}

// ---- mail dates ----------------------------------------------------------------------

namespace {

// Month names (index 1..12) in the spellings mail dates use. Row 0 is the locale's,
// filled once; after that nothing here changes, so any thread may read them.
std::string MonthNameRows[7][13] = {
    {},
    {"", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    // French, Windows-1252 bytes.
    {"", "jan", "f\xE9v", "mar", "avr", "mai", "jun", "jul", "ao\xFB", "sep", "oct", "nov", "d\xE9""c"},
    {"", "jan", "fev", "mar", "avr", "mai", "jun", "jul", "aou", "sep", "oct", "nov", "dec"},
    {"", "Jan", "Feb", "Mar", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    // German, Windows-1252 bytes.
    {"", "Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    // Czech, Windows-1250 bytes.
    {"", "Led", "\xDAno", "B\xF8""e", "Dub", "Kv\xEC", "\xC8""en", "\xC8""ec", "Srp", "Z\xE1\xF8",
     "\xD8\xEDj", "Lis", "Pro"},
};

std::string LocaleMonthNames[13];

std::once_flag g_monthNamesOnce;

void FillMonthNamesFromLocale() {
  static constexpr nl_item kAbMon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                         ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  for (int i = 0; i < 12; ++i) {
    const char* name = nl_langinfo(kAbMon[i]);
    std::string s = name ? name : "";
    MonthNameRows[0][i + 1] = s;
    LocaleMonthNames[i + 1] = std::move(s);
  }
}

void EnsureMonthNames() { std::call_once(g_monthNamesOnce, FillMonthNamesFromLocale); }

struct TZoneName {
  std::string_view Name;
  int Hours;
};

constexpr std::array<TZoneName, 51> kZoneNames = {{
    {"NZDT", 13}, {"IDLE", 12}, {"NZST", 12}, {"NZT", 12},   {"EADT", 11}, {"GST", 10},
    {"JST", 9},   {"CCT", 8},   {"WADT", 8},  {"WAST", 7},   {"ZP6", 6},   {"ZP5", 5},
    {"ZP4", 4},   {"BT", 3},    {"EET", 2},   {"MEST", 2},   {"MESZ", 2},  {"SST", 2},
    {"FST", 2},   {"CEST", 2},  {"CET", 1},   {"FWT", 1},    {"MET", 1},   {"MEWT", 1},
    {"SWT", 1},   {"UT", 0},    {"UTC", 0},   {"GMT", 0},    {"WET", 0},   {"WAT", -1},
    {"BST", -1},  {"AT", -2},   {"ADT", -3},  {"AST", -4},   {"EDT", -4},  {"EST", -5},
    {"CDT", -5},  {"CST", -6},  {"MDT", -6},  {"MST", -7},   {"PDT", -7},  {"PST", -8},
    {"YDT", -8},  {"YST", -9},  {"HDT", -9},  {"AHST", -10}, {"CAT", -10}, {"HST", -10},
    {"EAST", -10}, {"NT", -11}, {"IDLW", -12},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only; false when s is empty, holds anything else, or exceeds the int range.
bool ReadDecimal(std::string_view s, long long limit, long long& out) {
  if (s.empty()) return false;
  long long v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
    if (v > limit) return false;
  }
  out = v;
  return true;
}

int TwoDigits(std::string_view s) {
  long long v = 0;
  return s.size() == 2 && ReadDecimal(s, 99, v) ? static_cast<int>(v) : 0;
}

}  // namespace

void InitMonthNames() { EnsureMonthNames(); }

int LocalZoneBias() {
  // tzset() looks at the zone file and takes a process-wide lock each time: within one
  // second and one TZ the answer cannot change, and an archive asks many times a second.
  thread_local time_t cachedAt = -1;
  thread_local bool cachedTzSet = false;
  thread_local std::string cachedTz;
  thread_local int cachedBias = 0;
  const time_t now = time(nullptr);
  const char* tz = std::getenv("TZ");
  if (now == cachedAt && (tz != nullptr) == cachedTzSet && (tz == nullptr || cachedTz == tz))
    return cachedBias;
  // localtime_r need not notice a changed TZ by itself.
  tzset();
  struct tm local {};
  const int bias = localtime_r(&now, &local) ? static_cast<int>(local.tm_gmtoff / 60) : 0;
  cachedAt = now;
  cachedTzSet = tz != nullptr;
  cachedTz = tz ? tz : "";
  cachedBias = bias;
  return bias;
}

bool ParseZoneToken(std::string_view token, int& offsetMinutes) {
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    const int sign = token.front() == '-' ? -1 : 1;
    if (token == "-0000") {
      offsetMinutes = LocalZoneBias();
    } else if (token.size() > 4) {
      offsetMinutes = sign * (TwoDigits(token.substr(1, 2)) * 60 + TwoDigits(token.substr(3, 2)));
    } else {
      // Short forms: one or two digits are hours ("+3", "-05"), three or four are hours
      // and minutes ("+530", "-0100"); a sign without digits reads as UTC, like an
      // unknown zone name.
      std::string_view digits = token.substr(1);
      long long v = 0;
      if (!ReadDecimal(digits, 9999, v))
        offsetMinutes = 0;
      else if (digits.size() <= 2)
        offsetMinutes = sign * static_cast<int>(v) * 60;
      else
        offsetMinutes = sign * static_cast<int>(v / 100 * 60 + v % 100);
    }
    return true;
  }
  // Every zone name is two to four letters and digits, starting with a letter.
  if (token.size() < 2 || token.size() > 4 || token.front() < 'A' || token.front() > 'Z')
    return false;
  for (const TZoneName& z : kZoneNames) {
    if (token == z.Name) {
      offsetMinutes = z.Hours * 60;
      return true;
    }
  }
  return false;
}

int MonthFromName(std::string_view token) {
  EnsureMonthNames();
  if (token.empty()) return 0;
  // The locale's rules for a single-byte code page; ASCII only for multi-byte ones.
  const bool singleByte = MB_CUR_MAX == 1;
  auto up = [singleByte](char c) -> char {
    if (singleByte) return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ToUpperAscii(c);
  };
  auto same = [&](std::string_view name) {
    if (name.size() != token.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k)
      if (up(name[k]) != up(token[k])) return false;
    return true;
  };
  for (int i = 1; i <= 12; ++i) {
    for (const auto& row : MonthNameRows)
      if (same(row[i])) return i;
    if (same(LocaleMonthNames[i])) return i;
  }
  return 0;
}

double ParseTimeToken(std::string_view token) {
  const std::size_t p = LastPos(":", token);
  if (p > 0 && token.size() - p > 2) token = token.substr(0, p + 2);
  // hours:minutes, optionally :seconds (RFC 5322 makes them optional); decimal digits.
  const std::size_t a = token.find(':');
  if (a == std::string_view::npos) return -1;
  const std::size_t b = token.find(':', a + 1);
  if (b != std::string_view::npos && token.find(':', b + 1) != std::string_view::npos) return -1;
  long long h = 0, m = 0, s = 0;
  const std::size_t minutesEnd = b == std::string_view::npos ? token.size() : b;
  if (!ReadDecimal(token.substr(0, a), 99, h) ||
      !ReadDecimal(token.substr(a + 1, minutesEnd - a - 1), 99, m) ||
      (b != std::string_view::npos && !ReadDecimal(token.substr(b + 1), 99, s)))
    return -1;
  if (h > 23 || m > 59 || s > 59) return -1;
  return EncodeTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), 0);
}

namespace {

// A zone written straight after the time ("00:01+0000", "19:59-0500") gets a blank
// before it, so that it is read as a zone and not split at its "-".
std::string SeparateZoneFromTime(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if ((c == '+' || c == '-') && k >= 3 && IsDigit(text[k - 1]) && IsDigit(text[k - 2]) &&
        text[k - 3] == ':')
      out.push_back(' ');
    out.push_back(c);
  }
  return out;
}

}  // namespace

TDateTime DecodeMailDate(std::string_view text) {
  if (text.empty()) return 0;
  // A "-" after a blank starts a zone (-0500); any other "-" separates (12-Jan-2004).
  // One pass gives what replacing " -" by " #", then "-" by " ", then " #" by " -" gives.
  std::string prepared = SeparateZoneFromTime(text);
  char before = 0, beforeNow = 0;  // the byte before, as it was and after the first two
  for (char& c : prepared) {
    const char was = c;
    const char now = was == '-' ? (before == ' ' ? '#' : ' ') : was;
    c = now == '#' && beforeNow == ' ' ? '-' : now;
    before = was;
    beforeNow = now;
  }

  unsigned day = 0, month = 0, year = 0;  // 16-bit fields; 0 means not yet seen
  long long zone = 0;
  double timeOfDay = 0;

  std::string_view rest = StripSpacesView(prepared);
  std::string token;
  while (!rest.empty()) {
    std::string_view raw;
    const std::size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) {
      raw = rest;
      rest = {};
    } else {
      raw = rest.substr(0, sp);
      rest = StripSpacesView(rest.substr(sp + 1));
    }
    token = UpperAscii(StripSpacesView(raw));

    int offset = 0;
    if (ParseZoneToken(token, offset)) {
      zone = offset;
      continue;
    }
    long long n = 0;
    if (ReadDecimal(token, INT_MAX, n) && n > 0) {
      if (n < 32 && day == 0) {
        day = static_cast<unsigned>(n);
        continue;
      }
      if (year == 0 && (month != 0 || n > 12)) {
        year = static_cast<unsigned>(n % 65536);
        if (year < 32) year += 2000;
        if (year < 1000) year += 1900;
        continue;
      }
    }
    if (token.find(':') != std::string::npos) {
      const double t = ParseTimeToken(token);
      if (t != -1) timeOfDay = t;
    } else if (token == "DST") {
      zone += 60;
    } else {
      const int m = MonthFromName(token);
      if (m > 0 && month == 0) month = static_cast<unsigned>(m);
    }
  }

  if (year == 0) year = 1980;
  if (year > 9999) return 0;  // no encodable date
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  if (day == 0) day = 1;
  const int last = DaysInMonth(static_cast<int>(year), static_cast<int>(month));
  if (static_cast<int>(day) > last) day = static_cast<unsigned>(last);

  TDateTime result = 0;
  TryEncodeDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), result);
  result += timeOfDay;

  const long long diff = zone - LocalZoneBias();
  result -= static_cast<double>(diff / 1440);
  result -= static_cast<double>(diff % 1440) / 1440.0;
  return result;
}

}  // namespace korvel
