// Text utilities shared by the MIME library: strings, header parameters, header lines,
// bit texts, and the mail date parser with its date-time encoding.
//
// Byte strings are std::string; positions count from 1 and 0 means "not found".
// A space is the byte 0x20; a blank is any byte 0x00..0x20; trimming removes blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/ascii.h"
#include "util/bytestream.h"
#include "util/linelist.h"

namespace korvel {

// ---- string and parameter utilities --------------------------------------------------
std::string StripLeadingSpaces(std::string_view text);
std::string StripTrailingSpaces(std::string_view text);
std::string StripSpaces(std::string_view text);
// As StripSpaces, without a copy.
inline std::string_view StripSpacesView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}
// The text before (after) the first delimiter, or all of it when there is none. Inline:
// part headers split every Content- field with them.
inline std::string_view SplitBeforeView(std::string_view value, std::string_view delimiter) {
  if (delimiter.empty()) return value;
  const std::size_t p = delimiter.size() == 1 ? value.find(delimiter[0]) : value.find(delimiter);
  return p == std::string_view::npos ? value : value.substr(0, p);
}
inline std::string_view SplitAfterView(std::string_view value, std::string_view delimiter) {
  if (delimiter.empty()) return value;
  const std::size_t p = delimiter.size() == 1 ? value.find(delimiter[0]) : value.find(delimiter);
  return p == std::string_view::npos ? value : value.substr(p + delimiter.size());
}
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
// Month names are read in English, French, German and Czech spellings and in the
// locale's abbreviations. Those are taken once, by the first call of this or of any
// date parsing; call it after setlocale() to fix the moment. Later calls change nothing.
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
