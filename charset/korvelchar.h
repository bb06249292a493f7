// Character sets: codes and names, code page tables, Unicode transforms and the
// conversion engine (through the external converter when present, else built in).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

enum TCharsetCode : std::uint8_t {
  csIso8859_1, csIso8859_2, csIso8859_3, csIso8859_4, csIso8859_5, csIso8859_6,
  csIso8859_7, csIso8859_8, csIso8859_9, csIso8859_10, csIso8859_13, csIso8859_14,
  csIso8859_15, csWindows1250, csWindows1251, csWindows1252, csWindows1253,
  csWindows1254, csWindows1255, csWindows1256, csWindows1257, csWindows1258, csKoi8R,
  csCp895, csCp852, csUcs2, csUcs4, csUtf8, csUtf7, csUtf7Modified, csUcs2Le, csUcs4Le,
  csUtf16, csUtf16Le, csUtf32, csUtf32Le, csC99, csJava, csIso8859_16, csKoi8U,
  csKoi8Ru, csCp862, csCp866, csMacRoman, csMacCentralEurope, csMacIceland,
  csMacCroatian, csMacRomania, csMacCyrillic, csMacUkraine, csMacGreek, csMacTurkish,
  csMacHebrew, csMacArabic, csMacThai, csHpRoman8, csNextStep, csArmscii8,
  csGeorgianAcademy, csGeorgianPs, csKoi8T, csMuleLao1, csCp1133, csTis620, csCp874,
  csViscii, csTcvn, csIsoIr14, csJisX0201, csJisX0208, csJisX0212, csGb1988,
  csGb2312_80, csIsoIr165, csKsc5601, csEucJp, csShiftJis, csCp932, csIso2022Jp,
  csIso2022Jp1, csIso2022Jp2, csEucCn, csCp936, csGb18030, csIso2022Cn,
  csIso2022CnExt, csHz, csEucTw, csBig5, csCp950, csBig5Hkscs, csEucKr, csCp949,
  csJohab, csIso2022Kr, csCp737, csCp775, csCp853, csCp855, csCp857, csCp858, csCp860,
  csCp861, csCp863, csCp864, csCp865, csCp869, csCp1125
};
constexpr int CharsetCount = 108;

struct TIconvChar {
  TCharsetCode Code;
  const char* NameList;  // upper-case names separated by single spaces; first is preferred
};
extern const TIconvChar CharsetAliasTable[113];

TCharsetCode CharsetFromName(std::string_view name);
std::string CharsetToName(TCharsetCode code);
TCharsetCode SystemCharset();
TCharsetCode CodePageToCharset(int codePage);
bool AliasListContains(std::string_view name, std::string_view list);
// Whether a name is one that CharsetFromName knows, rather than one it falls back on.
bool CharsetNameKnown(std::string_view name);

// Other names under which the C library's iconv knows a member whose preferred name it
// may refuse, upper-case, separated by single spaces; empty for most members. The
// converter is offered the preferred name first and these after it.
extern const TIconvChar ConverterAliasTable[5];
std::string_view ConverterAliases(TCharsetCode code);

// ---- reading text that came in a message ----------------------------------------------
// Mail names charsets loosely, and readers have settled on reading some labels as a
// superset (the WHATWG Encoding Standard): GB2312 as GBK, KS C 5601 and EUC-KR as code
// page 949, ISO-8859-1 and US-ASCII as Windows-1252, ISO-8859-9 as Windows-1254 and
// TIS-620 as code page 874. Every other member is read as itself. Only for decoding:
// text written towards a named charset keeps that charset.
TCharsetCode DecodingCharset(TCharsetCode code);
// The member to decode message text labelled `label` with: the superset above of the
// label's member, or, for a label that no table row holds (or none), UTF-8 when the text
// is valid UTF-8 and Windows-1252 otherwise.
TCharsetCode DecodingCharset(std::string_view label, std::string_view text);
// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// The one strict UTF-8 reader: the length of the well-formed sequence at 0-based offset
// i (below the text's size), with its character in c; or 0 when none starts there, with
// bad set to the length of the longest start of a sequence found (at least 1), which a
// reader replaces as one character.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, char32_t& c, std::size_t& bad);
// The text with each ill-formed sequence (its longest start that could still have become a
// character) replaced by one U+FFFD, as the WHATWG UTF-8 decoder reads it.
std::string ReplaceInvalidUtf8(std::string_view text);

// ---- code page tables ----------------------------------------------------------------
// Entry i is the UCS-2 value of byte 0x80 + i; 0xFFFD marks an undefined byte.
using TCodePageTable = std::uint16_t[128];
const TCodePageTable& CodePageTable(TCharsetCode code);
// Whether the member has a table of its own rather than the ISO-8859-1 one.
bool HasCodePageTable(TCharsetCode code);

// ---- UTF-8 / UTF-7 transforms --------------------------------------------------------
std::string Ucs4FromUtf8(std::string_view text);
std::string Utf8FromUcs4(std::string_view units);
std::string Ucs2FromUtf7(std::string_view text, bool modified);
std::string Utf7FromUcs2(std::string_view units, bool modified);

// ---- conversion engine ---------------------------------------------------------------
std::string ConvertCharset(std::string_view text, TCharsetCode from, TCharsetCode to);
std::string DecodeToUcs2Be(std::string_view text, TCharsetCode from);
std::string EncodeFromUcs2Be(std::string_view units, TCharsetCode to);
// position is 1-based and advances by width; b[0] is b1 (least significant) .. b[3] b4.
void ReadCodeUnit(std::string_view s, std::size_t& position, int width, bool littleEndian,
                  std::uint8_t (&b)[4]);
std::string WriteCodeUnit(const std::uint8_t (&b)[4], int width, bool littleEndian);

}  // namespace korvel
