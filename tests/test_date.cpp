// Date-time encoding, time zones and the mail date parser.
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/korvelutil.h"

using namespace korvel;

namespace {

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value goes into a string before setenv runs, because the pointer that getenv returns
    // may not survive the change.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // absent is removed again, not set to "". The closing tzset matters as much as the one in the
  // constructor: without it the library could keep working with the test's zone.
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> old_;
};

// Shows a value as text down to whole seconds. Milliseconds never appear, so tests that compare
// through this helper ignore differences within a second.
std::string Fmt(TDateTime v) {
  int y, mo, d, h, mi, s;
  DecodeDateTime(v, y, mo, d, h, mi, s);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

// Local time three hours east of UTC, no daylight saving.
constexpr const char* kPlus3 = "XYZ-3";

}  // namespace

// ---- calendar ------------------------------------------------------------------------

TEST(Calendar, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
  };
  // The years stand on each side of the Gregorian rules: 1900 divides by 100 but not by 400 and is
  // common, 2000 divides by 400 and is leap, and 9996 is the last leap year of the range.
  for (const Case& c : std::vector<Case>{{1, false}, {4, true}, {100, false}, {400, true},
                                         {1900, false}, {2000, true}, {2003, false}, {2004, true},
                                         {2100, false}, {9996, true}, {9999, false}}) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(IsLeapYear(c.year), c.leap);
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28);
  }
  // Indexed by month number, so entry 0 is padding. Entry 2 is never read, because February
  // depends on the year and is checked above.
  const int lengths[13] = {0, 31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m)
    if (m != 2) {
      EXPECT_EQ(DaysInMonth(2001, m), lengths[m]) << m;
    }
  // A month outside 1 to 12 gives zero days and no exception.
  EXPECT_EQ(DaysInMonth(2001, 0), 0);
  EXPECT_EQ(DaysInMonth(2001, 13), 0);
}

// Pins the day count to absolute values, with 1899-12-30 as day 0. For example, 1900-01-01 is 2,
// February starts at 33 and, as 1900 has only 28 days in February, 1 March is 33 + 28 = 61. The
// round-trip test below checks only that days follow each other, so a shifted epoch would show
// here and not there.
TEST(Calendar, KnownSerialNumbers) {
  struct Case {
    int y, m, d;
    double serial;
  };
  const std::vector<Case> cases = {
      {1899, 12, 30, 0},       {1899, 12, 31, 1},       {1900, 1, 1, 2},
      {1899, 12, 29, -1},      {1900, 3, 1, 61},        {2000, 1, 1, 36526},
      {1970, 1, 1, 25569},     {1, 1, 1, -693593},      {9999, 12, 31, 2958465},
      {2004, 2, 29, 38046},    {1600, 2, 29, -109512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    // Exact comparison is right here, as a double holds whole day numbers of this size without
    // rounding.
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
    int y, m, d, h, mi, s;
    DecodeDateTime(c.serial, y, m, d, h, mi, s);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(h + mi + s, 0);
  }
}

// Walks all 3,652,059 days from 1 January of year 1 to 31 December 9999. The checks are ASSERTs,
// so the first wrong day ends the test instead of flooding the output.
TEST(Calendar, EveryDayOfYearsOneToNineThousandRoundTrips) {
  double expected = EncodeDate(1, 1, 1);
  for (int y = 1; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= DaysInMonth(y, m); ++d) {
        // Preset to a value far outside the range, so a call that reports success without storing
        // a result is caught by the next comparison.
        TDateTime v = -1e9;
        ASSERT_TRUE(TryEncodeDate(y, m, d, v)) << y << "-" << m << "-" << d;
        ASSERT_EQ(v, expected) << y << "-" << m << "-" << d;  // consecutive, no gaps
        int yy, mm, dd, h, mi, s;
        DecodeDateTime(v, yy, mm, dd, h, mi, s);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
        expected += 1;
      }
    }
  }
}

TEST(Calendar, InvalidDatesAreRefused) {
  struct Case {
    int y, m, d;
  };
  // Most entries miss a valid date by one step: year 0 or 10000, month 0 or 13, day 0, or the day
  // after the month's last. 1900-02-29 checks that the century rule reaches the encoder too.
  const std::vector<Case> cases = {{0, 1, 1},     {10000, 1, 1}, {-5, 1, 1},   {2003, 2, 29},
                                   {1900, 2, 29}, {2004, 2, 30}, {2004, 4, 31}, {2004, 13, 1},
                                   {2004, 0, 1},  {2004, 1, 0},  {2004, 1, 32}, {9999, 12, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    // No date encodes to a value with a fraction, so any write to v on failure would show.
    TDateTime v = 123.5;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, v));
    EXPECT_EQ(v, 123.5);  // untouched
    EXPECT_THROW(EncodeDate(c.y, c.m, c.d), std::out_of_range);
  }
}

TEST(Calendar, TimesOfDay) {
  // A time is a fraction of a day. These fractions are powers of two, so they can be compared
  // exactly.
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_LT(EncodeTime(23, 59, 59, 999), 1.0);
  struct Bad {
    int h, m, s, ms;
  };
  // One field at a time is just out of range. Second 60 is among them, so a leap second is
  // refused.
  for (const Bad& b : std::vector<Bad>{{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                                       {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}})
    EXPECT_THROW(EncodeTime(b.h, b.m, b.s, b.ms), std::out_of_range)
        << b.h << ":" << b.m << ":" << b.s << "." << b.ms;

  // Every second of a day comes back exactly, on a date far from the epoch as well.
  for (double base : {0.0, EncodeDate(9999, 12, 31), EncodeDate(1, 1, 1)}) {
    // The step of 7 samples 12,343 times. As 7 and 60 share no factor, every value of the seconds
    // field still occurs.
    for (int sec = 0; sec < 86400; sec += 7) {
      // For example, sec = 3661 becomes 1:01:01. Near year 9999 neighbouring doubles lie about 40
      // microseconds apart, so the sum is slightly off and decoding has to round; plain truncation
      // could land one second early.
      TDateTime v = base + EncodeTime(sec / 3600, sec / 60 % 60, sec % 60, 0);
      int y, mo, d, h, mi, s;
      DecodeDateTime(v, y, mo, d, h, mi, s);
      ASSERT_EQ(h * 3600 + mi * 60 + s, sec) << base;
      ASSERT_EQ(EncodeDate(y, mo, d), base);
    }
  }
}

TEST(Calendar, DecodeBeforeTheEpochAndOddValues) {
  EXPECT_EQ(Fmt(-0.25), "1899-12-29 18:00:00");  // the time counts forward from midnight
  // The day is the floor and the time is what remains above it: -1.5 is day -2, 28 December, plus
  // 0.5, noon.
  EXPECT_EQ(Fmt(-1.5), "1899-12-28 12:00:00");
  EXPECT_EQ(Fmt(EncodeDate(2004, 1, 1) + EncodeTime(23, 59, 59, 999)), "2004-01-01 23:59:59");
  // This lies under a microsecond before midnight. Rounding to the nearest millisecond reaches
  // 24:00, which must carry into the next date. The 999 milliseconds in the line above are a true
  // millisecond value, so there the second is cut and not rounded up.
  EXPECT_EQ(Fmt(EncodeDate(2004, 1, 1) + 0.99999999999), "2004-01-02 00:00:00");
  // Before the epoch the nearest millisecond is found the same way, away from zero.
  EXPECT_EQ(Fmt(-1.0 - 1e-10), "1899-12-29 00:00:00");
  EXPECT_EQ(Fmt(-1.99999999999), "1899-12-28 00:00:00");
  // 1.4 milliseconds past noon rounds to 1, which the whole seconds do not show.
  EXPECT_EQ(Fmt(-0.5 + 1.4 / 86400000), "1899-12-29 12:00:00");
  int y, mo, d, h, mi, s;
  for (double v : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300})
    EXPECT_NO_THROW(DecodeDateTime(v, y, mo, d, h, mi, s)) << v;
}

// ---- zones ---------------------------------------------------------------------------

TEST(LocalZoneBias, FollowsTheZoneInForce) {
  struct Case {
    const char* tz;
    int bias;
  };
  // The sign in a TZ string is the reverse of the bias: "XYZ-3" lies east of Greenwich and gives
  // +180 minutes.
  const std::vector<Case> cases = {
      {"UTC0", 0},
      {"XYZ-3", 180},
      {"XYZ+5", -300},
      {"XYZ-5:30", 330},
      {"XYZ+9:30", -570},
      // Daylight saving all year round: the daylight offset is the one in force.
      {"EST5EDT,0/0,J365/25", -240},
      {"CET-1CEST,0/0,J365/25", 120},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(LocalZoneBias(), c.bias) << c.tz;
  }
}

TEST(ParseZoneToken, NamesAndNumericOffsets) {
  struct Case {
    const char* token;
    bool accepted;
    int minutes;
  };
  // Offsets are minutes east of UTC. Digits are read as hours and minutes without a range check,
  // so "+9999" is 99 * 60 + 99 = 6039, and short forms work too: "+530" is 5 hours 30. Characters
  // that are no digits count as zero where "+AB00" gives 0. Names must match in full and in upper
  // case, which is why "gmt" is refused here although the mail parser accepts it.
  const std::vector<Case> cases = {
      {"GMT", true, 0},         {"UT", true, 0},           {"BST", true, -60},
      {"EAST", true, -600},     {"CAT", true, -600},       {"NZDT", true, 780},
      {"IDLW", true, -720},     {"CEST", true, 120},       {"MET", true, 60},
      {"+0100", true, 60},      {"-0500", true, -300},     {"-0130", true, -90},
      {"+01:00", true, 60},     {"+0100XYZ", true, 60},    {"+1200", true, 720},
      {"+AB00", true, 0},       {"+01AB", true, 60},       {"+9999", true, 6039},
      {"+1", true, 60},         {"-05", true, -300},       {"+530", true, 330},
      {"-0100", true, -60},     {"+", true, 0},            {"-X", true, 0},
      {"-1:0", true, 0},        {"gmt", false, 0},         {"XYZ", false, 0},
      {"", false, 0},           {"DST", false, 0},         {"GMT+1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    int m = 12345;
    EXPECT_EQ(ParseZoneToken(c.token, m), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(m, c.minutes);
    }
  }
  // "-0000" takes its offset from the local zone, so the zone has to be fixed first: seven hours
  // east is 420 minutes.
  ScopedTz tz("XYZ-7");
  int m = 0;
  EXPECT_TRUE(ParseZoneToken("-0000", m));
  EXPECT_EQ(m, 420);  // local time
}

// The table is the contract for zone names, including those that other systems read differently:
// BST is one hour west of UTC here.
TEST(ParseZoneToken, AllFiftyOneZoneNames) {
  struct Row {
    int hours;
    std::vector<const char*> names;
  };
  const std::vector<Row> rows = {
      {13, {"NZDT"}}, {12, {"IDLE", "NZST", "NZT"}}, {11, {"EADT"}}, {10, {"GST"}}, {9, {"JST"}},
      {8, {"CCT", "WADT"}}, {7, {"WAST"}}, {6, {"ZP6"}}, {5, {"ZP5"}}, {4, {"ZP4"}}, {3, {"BT"}},
      {2, {"EET", "MEST", "MESZ", "SST", "FST", "CEST"}}, {1, {"CET", "FWT", "MET", "MEWT", "SWT"}},
      {0, {"UT", "UTC", "GMT", "WET"}}, {-1, {"WAT", "BST"}}, {-2, {"AT"}}, {-3, {"ADT"}},
      {-4, {"AST", "EDT"}}, {-5, {"EST", "CDT"}}, {-6, {"CST", "MDT"}}, {-7, {"MST", "PDT"}},
      {-8, {"PST", "YDT"}}, {-9, {"YST", "HDT"}}, {-10, {"AHST", "CAT", "HST", "EAST"}},
      {-11, {"NT"}}, {-12, {"IDLW"}},
  };
  std::size_t count = 0;
  for (const auto& r : rows) {
    for (const char* n : r.names) {
      int m = 99999;
      EXPECT_TRUE(ParseZoneToken(n, m)) << n;
      EXPECT_EQ(m, r.hours * 60) << n;
      ++count;
    }
  }
  // Guards the table above: a name dropped from it would otherwise go unnoticed.
  EXPECT_EQ(count, 51u);
}

// ---- months and times ----------------------------------------------------------------

TEST(MonthFromName, AllRowsCaseInsensitive) {
  struct Case {
    std::string token;
    int month;
  };
  // Accented names are single bytes, written as hex escapes. Literals such as "d\xE9""c" are split
  // because the escape would otherwise swallow the following c as another hex digit. Case is
  // ignored for ASCII letters only: "F\xE9V" matches, "f\xC9v" does not. The whole token must be
  // the name, so "January" gives 0.
  const std::vector<Case> cases = {
      {"Jan", 1},   {"JAN", 1},     {"jan", 1},        {"May", 5},        {"Dec", 12},
      {"f\xE9v", 2}, {"F\xE9V", 2}, {"fev", 2},        {"avr", 4},        {"mai", 5},
      {"ao\xFB", 8}, {"aou", 8},    {"d\xE9""c", 12},  {"DEC", 12},       {"Okt", 10},
      {"Dez", 12},  {"M\xE4r", 3},  {"Led", 1},        {"\xDAno", 2},     {"B\xF8""e", 3},
      {"Dub", 4},   {"Kv\xEC", 5},  {"\xC8""en", 6},   {"\xC8""ec", 7},   {"Srp", 8},
      {"Z\xE1\xF8", 9}, {"\xD8\xEDj", 10}, {"Lis", 11}, {"PRO", 12},
      {"January", 0}, {"Ja", 0},    {"", 0},           {"15", 0},         {"f\xC9v", 0},
      {"fév", 0},  // the same name in UTF-8 is other bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(MonthFromName(c.token), c.month);
  }
}

TEST(ParseTimeToken, HoursMinutesAndOptionalSeconds) {
  struct Case {
    const char* token;
    double value;  // -1 for a failure
  };
  // Text after complete seconds may be a fraction or a zone and is ignored, but a letter directly
  // in place of a digit, as in "10:00:0X", spoils the token. Valid times lie from 0 up to but not
  // including 1, so -1 cannot be mistaken for one.
  const std::vector<Case> cases = {
      {"08:12:31", EncodeTime(8, 12, 31, 0)},
      {"8:5:3", EncodeTime(8, 5, 3, 0)},
      {"00:00:00", 0},
      {"23:59:59", EncodeTime(23, 59, 59, 0)},
      {"10:00:00.123", EncodeTime(10, 0, 0, 0)},
      {"10:00:00+0100", EncodeTime(10, 0, 0, 0)},
      {"10:00:5", EncodeTime(10, 0, 5, 0)},
      {"23:59:60", -1},
      {"24:00:00", -1},
      {"12:60:00", -1},
      {"10:00", EncodeTime(10, 0, 0, 0)},  // seconds are optional
      {"9:5", EncodeTime(9, 5, 0, 0)},
      {"10:00+0100", EncodeTime(10, 0, 0, 0)},
      {"24:00", -1},
      {"10:60", -1},
      {"10:", -1},
      {"10::00", -1},
      {":10:00", -1},
      {"10:00:", -1},
      {"1:2:3:4", -1},
      {"A:B:C", -1},
      {"10:00:0X", -1},
      {"-1:00:00", -1},
      {"", -1},
      {":", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(ParseTimeToken(c.token), c.value);
  }
}

// ---- mail dates ----------------------------------------------------------------------

TEST(DecodeMailDate, ToLocalTime) {
  // A zone without daylight saving keeps the shift at three hours for summer and winter dates
  // alike.
  ScopedTz tz(kPlus3);
  struct Case {
    std::string text;
    std::string local;  // local time three hours east of UTC
  };
  // The zone offset is taken off to reach UTC, then the local three hours are added: 19:59 CST is
  // 01:59 UTC the next day, hence 04:59. Without a zone the time counts as UTC, and without a time
  // it is midnight. DST adds an hour only to a zone named before it. A day past the month's end
  // becomes its last day. "+9999" takes off 6039 minutes, and adding 180 leaves a move of 4 days,
  // 1 hour and 39 minutes back.
  const std::vector<Case> cases = {
      {"Tue, 15 Nov 1994 08:12:31 GMT", "1994-11-15 11:12:31"},
      {"1 Jan 2004 10:00:00 +0100", "2004-01-01 12:00:00"},
      {"1 Jan 2004 10:00:00 -0000", "2004-01-01 10:00:00"},
      {"12 May 1997 10:00:00 MET DST", "1997-05-12 11:00:00"},
      {"12 May 1997 10:00:00 DST MET", "1997-05-12 12:00:00"},
      {"15 Nov 94 08:12 GMT", "1994-11-15 11:12:00"},        // no seconds
      {"Wed, 20 Dec 95 19:59 CST", "1995-12-21 04:59:00"},
      {"01 Jan 2001 00:01+0000", "2001-01-01 03:01:00"},     // zone right after the time
      {"01 Jan 2001 00:01-0100", "2001-01-01 04:01:00"},
      {"01 Jan 2001 00:01:30-0100", "2001-01-01 04:01:30"},
      {"15 Nov 1994 23:59:60 GMT", "1994-11-15 03:00:00"},   // bad time: midnight
      {"2004-01-15", "2004-01-01 03:00:00"},
      {"31 Apr 2004", "2004-04-30 03:00:00"},
      {"29 Feb 2003", "2003-02-28 03:00:00"},
      {"29 Feb 2004", "2004-02-29 03:00:00"},
      {"Jan 15, 2004", "2004-01-01 03:00:00"},  // "15," is no number
      {"15 f\xE9v 2004", "2004-02-15 03:00:00"},
      {"15 Okt 2004", "2004-10-15 03:00:00"},
      {"15 Feb Mar 2004", "2004-02-15 03:00:00"},  // the first month name wins
      {"15 Nov 1994 08:12:31 gmt", "1994-11-15 11:12:31"},
      {"15 Nov 1994 08:12:31 est", "1994-11-15 16:12:31"},
      {"no date here", "1980-01-01 03:00:00"},
      {"12-Jan-2004 10:00:00 -0500", "2004-01-12 18:00:00"},
      {"Mon, 1 Jan 2004 10:00:00 +01:00", "2004-01-01 12:00:00"},
      {"1 Jan 2004 10:00:00.123 GMT", "2004-01-01 13:00:00"},
      {"1 Jan 2004 10:00:00 +0530 (IST)", "2004-01-01 07:30:00"},
      {"1 Jan 2004 10:00:00 #0100", "2004-01-01 14:00:00"},  // " #" reads as " -"
      {"  1   Jan\t2004  ", "1980-01-01 03:00:00"},           // "JAN\t2004" is one token
      {"2004 Jan 5", "2004-01-05 03:00:00"},
      {"5 13 2004", "2013-01-05 03:00:00"},  // 13 cannot be a month: it is the year
      {"Jan 2004 5", "2004-01-05 03:00:00"},
      // Crossing midnight, both ways, and an offset of several days.
      {"1 Jan 2004 23:30:00 -0500", "2004-01-02 07:30:00"},
      {"1 Jan 2004 01:00:00 NZDT", "2003-12-31 15:00:00"},
      {"1 Jan 2004 10:00:00 +9999", "2003-12-28 08:21:00"},
      // Short signed zones.
      {"1 Jan 2004 10:00:00 +1", "2004-01-01 12:00:00"},
      {"1 Jan 2004 10:00:00 -05", "2004-01-01 18:00:00"},
      {"1 Jan 2004 10:00:00 +530", "2004-01-01 07:30:00"},
      // Bounds of the encodable range.
      {"1 Jan 1 00:00:00 GMT", "2001-01-01 03:00:00"},  // a year of 1 means 2001
      {"31 Dec 9999 20:00:00 GMT", "9999-12-31 23:00:00"},
      {"1 Jan 1000 00:00:00 +0300", "1000-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Fmt(DecodeMailDate(c.text)), c.local);
  }
}

TEST(DecodeMailDate, TwoDigitAndOddYears) {
  // With no time or zone in the text the result is midnight UTC, which a zone west of UTC would
  // move into the previous year.
  ScopedTz tz("UTC0");
  struct Case {
    const char* year;
    int expected;
  };
  // Years up to 31 gain 2000, those from 32 to 999 gain 1900, so 104 is 2004 and 999 is 2899.
  // Larger numbers keep only their low 16 bits first: 65630 - 65536 = 94 gives 1994. A written 0
  // counts as no year and leaves the default 1980, whereas 65536, cut to 0, gives 2000.
  const std::vector<Case> cases = {
      {"4", 2004},    {"31", 2031},   {"32", 1932},   {"94", 1994},     {"99", 1999},
      {"104", 2004},  {"999", 2899},  {"1000", 1000}, {"1994", 1994},   {"9999", 9999},
      {"0", 1980},    {"00", 1980},   {"65536", 2000}, {"65630", 1994},  {"70000", 4464},
      {"99999999999", 1980},  // no 32-bit number: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    int y, mo, d, h, mi, s;
    DecodeDateTime(DecodeMailDate(std::string("1 Jan ") + c.year), y, mo, d, h, mi, s);
    EXPECT_EQ(y, c.expected);
  }
}

TEST(DecodeMailDate, EmptyOrUnencodableGivesNoDate) {
  ScopedTz tz(kPlus3);
  // The value 0.0 stands for no date. It is also the serial number of 1899-12-30, so that midnight
  // cannot be told from a failure.
  for (const char* text : {"", "1 Jan 20040", "1 Jan 65535", "Mon, 1 Jan 10000 10:00:00 GMT",
                           "10000"})
    EXPECT_EQ(DecodeMailDate(text), 0.0) << text;
}

TEST(DecodeMailDate, DashZeroZoneIsLocalWhateverTheZone) {
  for (const char* zone : {"UTC0", "XYZ-3", "XYZ+8", "XYZ-5:45", "EST5EDT,0/0,J365/25"}) {
    ScopedTz tz(zone);
    // The local offset is taken off and added again, so it cancels out in each zone.
    EXPECT_EQ(Fmt(DecodeMailDate("1 Jan 2004 10:00:00 -0000")), "2004-01-01 10:00:00") << zone;
    // Both sides are compared as text, since adding the parts in another order may change the last
    // bits of the double. There are 1440 minutes in a day.
    EXPECT_EQ(Fmt(DecodeMailDate("1 Jan 2004 10:00:00 +0000")),
              Fmt(EncodeDate(2004, 1, 1) + EncodeTime(10, 0, 0, 0) + LocalZoneBias() / 1440.0))
        << zone;
  }
}

TEST(DecodeMailDate, GarbageNeverThrows) {
  ScopedTz tz(kPlus3);
  // Strings with NUL bytes are given an explicit length, or they would end at the first NUL.
  // "2004" is a separate literal because \0 followed by 2 would read as one octal escape.
  const std::vector<std::string> nasty = {
      " ", "-", "+", "#", ":", "::", "1:2:", "-0000", "- - -", "+-+-", "DST DST DST",
      "99999999999999999999999", "+99999", "-99:99", std::string(1, '\0'),
      std::string("1\0Jan\0" "2004", 10), "1 Jan 2004 " + std::string(5000, ':'),
      std::string(10000, ' '), std::string(10000, '-'), "31 Feb 65535 25:61:61 +9999 DST",
  };
  for (const auto& t : nasty) EXPECT_NO_THROW(DecodeMailDate(t)) << t.size();

  // Random texts over an alphabet that reaches every rule.
  const std::string alphabet = "0123456789 :+-#,.()\tJanFebOktGMTESTDSTNZDTUTabc\xE9\xFF";
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(20240229);
  std::uniform_int_distribution<std::size_t> len(0, 40), pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string t(len(rng), ' ');
    for (char& ch : t) ch = alphabet[pick(rng)];
    TDateTime v = 0;
    ASSERT_NO_THROW(v = DecodeMailDate(t)) << t;
    ASSERT_TRUE(std::isfinite(v)) << t;
    // The margins cover the largest zone shift: 6039 minutes is about 4.2 days, and the time of
    // day, the daylight hour and the local three hours come on top.
    ASSERT_TRUE(v == 0 || (v > EncodeDate(1, 1, 1) - 5 && v < EncodeDate(9999, 12, 31) + 6)) << t;
  }
}
