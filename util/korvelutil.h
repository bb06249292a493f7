// Text utilities shared by the MIME library: strings, header parameters, header lines,
// bit texts, and the mail date parser with its date-time encoding.
//
// Byte strings are std::string; positions count from 1 and 0 means "not found".
// A space is the byte 0x20; a blank is any byte 0x00..0x20; trimming removes blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/bytestream.h"
#include "util/linelist.h"

namespace korvel {

// ---- small helpers -------------------------------------------------------------------
inline bool IsBlank(unsigned char c) { return c <= 0x20; }
std::string_view TrimView(std::string_view s);       // blanks off both ends
std::string_view TrimRightView(std::string_view s);  // blanks off the end
std::string_view TrimLeftView(std::string_view s);   // blanks off the start
std::string Trim(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperAscii(std::string_view s);  // only a..z change
std::string LowerAscii(std::string_view s);  // only A..Z change
bool StartsWithNoCase(std::string_view s, std::string_view prefix);  // ASCII

// ---- string and parameter utilities --------------------------------------------------
std::string StripLeadingSpaces(std::string_view text);
std::string StripTrailingSpaces(std::string_view text);
std::string StripSpaces(std::string_view text);
std::string SplitBefore(std::string_view value, std::string_view delimiter);
std::string SplitAfter(std::string_view value, std::string_view delimiter);
std::string CutTokenRaw(std::string& value, std::string_view delimiter);
std::string CutToken(std::string& value, std::string_view delimiter);
std::string CutQuotedToken(std::string& value, std::string_view delimiter, std::string_view quote);
std::string Unquote(std::string_view value, char quote);
std::string ExtractParam(std::string_view value, std::string_view name);
// A parameter value as RFC 2231 writes it as well: "name*=charset'lang'%xx",
// continuations "name*0=", "name*1*=", ... in any order, quoted or not. The extended
// form wins over the plain one, which is read as ExtractParam reads it.
struct TParamValue {
  std::string Value;    // percent-decoded bytes, still in Charset
  std::string Charset;  // charset named by the extended form; empty for the plain form
  bool Extended = false;
};
TParamValue ExtractParamValue(std::string_view value, std::string_view name);
std::string ExtractMailAddress(std::string_view value);
std::string ReplaceAll(std::string_view value, std::string_view search, std::string_view replacement);
std::size_t LastPosFrom(std::string_view search, std::string_view value, std::size_t from);
std::size_t LastPos(std::string_view search, std::string_view value);
std::string IntToBits(std::uint32_t value, int digits);
std::int32_t BitsToInt(std::string_view text);
void AppendToStream(TByteStream& stream, std::string_view text);
// One logical header line from lines[index]; index advances past the lines used.
std::string UnfoldHeaderLine(const TLineList& lines, std::size_t& index);

// ---- date-time -----------------------------------------------------------------------
// Days since 1899-12-30 00:00; the fraction is the time of day; 0 means no date.
using TDateTime = double;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Proleptic Gregorian date for years 1..9999; false (result untouched) outside.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// As TryEncodeDate; throws std::out_of_range for a date that cannot be encoded.
TDateTime EncodeDate(int year, int month, int day);
// hh, mm, ss, ms to a day fraction; throws std::out_of_range for an invalid time.
TDateTime EncodeTime(int hours, int minutes, int seconds, int milliseconds);
// Inverse of the above, for display: splits a date-time into its fields.
void DecodeDateTime(TDateTime value, int& year, int& month, int& day,
                    int& hours, int& minutes, int& seconds);

// ---- mail dates ----------------------------------------------------------------------
// Seven rows of twelve month names (index 1..12); row 0 comes from the locale.
extern std::string MonthNameRows[7][13];
extern std::string LocaleMonthNames[13];
// Fills row 0 and LocaleMonthNames from the current locale's abbreviated month names.
// Runs once by itself on first use; call it after setlocale() to fix the moment.
void InitMonthNames();

// Date header value to local time; 0 for an empty text or a year above 9999.
TDateTime DecodeMailDate(std::string_view text);
// Offset of local time east of UTC in minutes, in force now (daylight saving included).
int LocalZoneBias();
// Upper-cased token; true when it is a zone token, with its offset in minutes.
bool ParseZoneToken(std::string_view token, int& offsetMinutes);
// Month number 1..12 of a month name, or 0.
int MonthFromName(std::string_view token);
// "hh:mm" or "hh:mm:ss" (anything after two digits of the last field dropped) to a day
// fraction, or -1.
double ParseTimeToken(std::string_view token);

}  // namespace korvel
