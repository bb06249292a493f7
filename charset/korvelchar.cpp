// Character set codes and names: the alias table, name lookup in both directions, the
// user's charset and Windows code page numbers.
#include "charset/korvelchar.h"

#include "util/ascii.h"

#include <langinfo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel {

// Constant data, so it is ready before any static initialiser of another unit runs.
constexpr TIconvChar CharsetAliasTable[113] = {
    {csIso8859_1, "ISO-8859-1 CP819 IBM819 ISO-IR-100 ISO8859-1 ISO_8859-1 ISO_8859-1:1987 L1 LATIN1 CSISOLATIN1"},
    {csUtf8, "UTF-8"},
    {csUcs2, "ISO-10646-UCS-2 UCS-2 CSUNICODE"},
    {csUcs2, "UCS-2BE UNICODE-1-1 UNICODEBIG CSUNICODE11"},
    {csUcs2Le, "UCS-2LE UNICODELITTLE"},
    {csUcs4, "ISO-10646-UCS-4 UCS-4 CSUCS4"},
    {csUcs4, "UCS-4BE"},
    {csUcs4Le, "UCS-4LE"},
    {csUtf16, "UTF-16"},
    {csUtf16, "UTF-16BE"},
    {csUtf16Le, "UTF-16LE"},
    {csUtf32, "UTF-32"},
    {csUtf32, "UTF-32BE"},
    {csUtf32Le, "UTF-32LE"},
    {csUtf7, "UNICODE-1-1-UTF-7 UTF-7 CSUNICODE11UTF7"},
    {csC99, "C99"},
    {csJava, "JAVA"},
    {csIso8859_1, "US-ASCII ANSI_X3.4-1968 ANSI_X3.4-1986 ASCII CP367 IBM367 ISO-IR-6 ISO646-US ISO_646.IRV:1991 US CSASCII"},
    {csIso8859_2, "ISO-8859-2 ISO-IR-101 ISO8859-2 ISO_8859-2 ISO_8859-2:1987 L2 LATIN2 CSISOLATIN2"},
    {csIso8859_3, "ISO-8859-3 ISO-IR-109 ISO8859-3 ISO_8859-3 ISO_8859-3:1988 L3 LATIN3 CSISOLATIN3"},
    {csIso8859_4, "ISO-8859-4 ISO-IR-110 ISO8859-4 ISO_8859-4 ISO_8859-4:1988 L4 LATIN4 CSISOLATIN4"},
    {csIso8859_5, "ISO-8859-5 CYRILLIC ISO-IR-144 ISO8859-5 ISO_8859-5 ISO_8859-5:1988 CSISOLATINCYRILLIC"},
    {csIso8859_6, "ISO-8859-6 ARABIC ASMO-708 ECMA-114 ISO-IR-127 ISO8859-6 ISO_8859-6 ISO_8859-6:1987 CSISOLATINARABIC"},
    {csIso8859_7, "ISO-8859-7 ECMA-118 ELOT_928 GREEK GREEK8 ISO-IR-126 ISO8859-7 ISO_8859-7 ISO_8859-7:1987 CSISOLATINGREEK"},
    {csIso8859_8, "ISO-8859-8 HEBREW ISO_8859-8 ISO-IR-138 ISO8859-8 ISO_8859-8:1988 CSISOLATINHEBREW ISO-8859-8-I"},
    {csIso8859_9, "ISO-8859-9 ISO-IR-148 ISO8859-9 ISO_8859-9 ISO_8859-9:1989 L5 LATIN5 CSISOLATIN5"},
    {csIso8859_10, "ISO-8859-10 ISO-IR-157 ISO8859-10 ISO_8859-10 ISO_8859-10:1992 L6 LATIN6 CSISOLATIN6"},
    {csIso8859_13, "ISO-8859-13 ISO-IR-179 ISO8859-13 ISO_8859-13 L7 LATIN7"},
    {csIso8859_14, "ISO-8859-14 ISO-CELTIC ISO-IR-199 ISO8859-14 ISO_8859-14 ISO_8859-14:1998 L8 LATIN8"},
    {csIso8859_15, "ISO-8859-15 ISO-IR-203 ISO8859-15 ISO_8859-15 ISO_8859-15:1998"},
    {csIso8859_16, "ISO-8859-16 ISO-IR-226 ISO8859-16 ISO_8859-16 ISO_8859-16:2000"},
    {csKoi8R, "KOI8-R CSKOI8R"},
    {csKoi8U, "KOI8-U"},
    {csKoi8Ru, "KOI8-RU"},
    {csWindows1250, "WINDOWS-1250 CP1250 MS-EE"},
    {csWindows1251, "WINDOWS-1251 CP1251 MS-CYRL"},
    {csWindows1252, "WINDOWS-1252 CP1252 MS-ANSI"},
    {csWindows1253, "WINDOWS-1253 CP1253 MS-GREEK"},
    {csWindows1254, "WINDOWS-1254 CP1254 MS-TURK"},
    {csWindows1255, "WINDOWS-1255 CP1255 MS-HEBR"},
    {csWindows1256, "WINDOWS-1256 CP1256 MS-ARAB"},
    {csWindows1257, "WINDOWS-1257 CP1257 WINBALTRIM"},
    {csWindows1258, "WINDOWS-1258 CP1258"},
    {csIso8859_1, "850 CP850 IBM850 CSPC850MULTILINGUAL"},
    {csCp862, "862 CP862 IBM862 CSPC862LATINHEBREW"},
    {csCp866, "866 CP866 IBM866 CSIBM866"},
    {csMacRoman, "MAC MACINTOSH MACROMAN CSMACINTOSH"},
    {csMacCentralEurope, "MACCENTRALEUROPE"},
    {csMacIceland, "MACICELAND"},
    {csMacCroatian, "MACCROATIAN"},
    {csMacRomania, "MACROMANIA"},
    {csMacCyrillic, "MACCYRILLIC"},
    {csMacUkraine, "MACUKRAINE"},
    {csMacGreek, "MACGREEK"},
    {csMacTurkish, "MACTURKISH"},
    {csMacHebrew, "MACHEBREW"},
    {csMacArabic, "MACARABIC"},
    {csMacThai, "MACTHAI"},
    {csHpRoman8, "HP-ROMAN8 R8 ROMAN8 CSHPROMAN8"},
    {csNextStep, "NEXTSTEP"},
    {csArmscii8, "ARMSCII-8"},
    {csGeorgianAcademy, "GEORGIAN-ACADEMY"},
    {csGeorgianPs, "GEORGIAN-PS"},
    {csKoi8T, "KOI8-T"},
    {csMuleLao1, "MULELAO-1"},
    {csCp1133, "CP1133 IBM-CP1133"},
    {csTis620, "TIS-620 ISO-IR-166 TIS620 TIS620-0 TIS620.2529-1 TIS620.2533-0 TIS620.2533-1"},
    {csCp874, "CP874 WINDOWS-874"},
    {csViscii, "VISCII VISCII1.1-1 CSVISCII"},
    {csTcvn, "TCVN TCVN-5712 TCVN5712-1 TCVN5712-1:1993"},
    {csIsoIr14, "ISO-IR-14 ISO646-JP JIS_C6220-1969-RO JP CSISO14JISC6220RO"},
    {csJisX0201, "JISX0201-1976 JIS_X0201 X0201 CSHALFWIDTHKATAKANA"},
    {csJisX0208, "ISO-IR-87 JIS0208 JIS_C6226-1983 JIS_X0208 JIS_X0208-1983 JIS_X0208-1990 X0208 CSISO87JISX0208"},
    {csJisX0212, "ISO-IR-159 JIS_X0212 JIS_X0212-1990 JIS_X0212.1990-0 X0212 CSISO159JISX02121990"},
    {csGb1988, "CN GB_1988-80 ISO-IR-57 ISO646-CN CSISO57GB1988"},
    {csGb2312_80, "CHINESE GB_2312-80 ISO-IR-58 CSISO58GB231280"},
    {csIsoIr165, "CN-GB-ISOIR165 ISO-IR-165"},
    {csKsc5601, "ISO-IR-149 KOREAN KSC_5601 KS_C_5601-1987 KS_C_5601-1989 CSKSC56011987"},
    {csEucJp, "EUC-JP EUCJP EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE CSEUCPKDFMTJAPANESE"},
    {csShiftJis, "SHIFT-JIS MS_KANJI SHIFT_JIS SJIS CSSHIFTJIS"},
    {csCp932, "CP932"},
    {csIso2022Jp, "ISO-2022-JP CSISO2022JP"},
    {csIso2022Jp1, "ISO-2022-JP-1"},
    {csIso2022Jp2, "ISO-2022-JP-2 CSISO2022JP2"},
    {csEucCn, "CN-GB EUC-CN EUCCN GB2312 CSGB2312"},
    {csCp936, "CP936 GBK"},
    {csGb18030, "GB18030"},
    {csIso2022Cn, "ISO-2022-CN CSISO2022CN"},
    {csIso2022CnExt, "ISO-2022-CN-EXT"},
    {csHz, "HZ HZ-GB-2312"},
    {csEucTw, "EUC-TW EUCTW CSEUCTW"},
    {csBig5, "BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CSBIG5"},
    {csCp950, "CP950"},
    {csBig5Hkscs, "BIG5-HKSCS BIG5HKSCS"},
    {csEucKr, "EUC-KR EUCKR CSEUCKR"},
    {csCp949, "CP949 UHC"},
    {csJohab, "CP1361 JOHAB"},
    {csIso2022Kr, "ISO-2022-KR CSISO2022KR"},
    {csIso8859_1, "437 CP437 IBM437 CSPC8CODEPAGE437"},
    {csCp737, "CP737"},
    {csCp775, "CP775 IBM775 CSPC775BALTIC"},
    {csCp852, "852 CP852 IBM852 CSPCP852"},
    {csCp853, "CP853"},
    {csCp855, "855 CP855 IBM855 CSIBM855"},
    {csCp857, "857 CP857 IBM857 CSIBM857"},
    {csCp858, "CP858"},
    {csCp860, "860 CP860 IBM860 CSIBM860"},
    {csCp861, "861 CP-IS CP861 IBM861 CSIBM861"},
    {csCp863, "863 CP863 IBM863 CSIBM863"},
    {csCp864, "CP864 IBM864 CSIBM864"},
    {csCp865, "865 CP865 IBM865 CSIBM865"},
    {csCp869, "869 CP-GR CP869 IBM869 CSIBM869"},
    {csCp1125, "CP1125"},
};

// glibc spells the Mac ones with a hyphen or otherwise, and has the others only as the
// form that mail means by them: EUC-CN for GB 2312, code page 949 (then EUC-KR) for
// KS C 5601, and ISO-2022-JP-2, which reads all of ISO-2022-JP-1.
constexpr TIconvChar ConverterAliasTable[5] = {
    {csMacCentralEurope, "MAC-CENTRALEUROPE"},
    {csMacUkraine, "MACUKRAINIAN MAC-UK"},
    {csGb2312_80, "GB2312"},
    {csKsc5601, "CP949 UHC EUC-KR"},
    {csIso2022Jp1, "ISO-2022-JP-2"},
};

namespace {

// Must equal the number of words in CharsetAliasTable exactly: a surplus word makes BuildNameIndex
// throw and a shortfall trips the static_assert, so adding or dropping an alias means changing
// this number too. It has to stay below kSlotCount, or the probe loops would find no empty slot to
// stop at.
constexpr std::size_t kNameCount = 367;
constexpr std::size_t kSlotCount = 1024;  // power of two; load factor about 0.36
// Slots hold positions in Entries, 0 to 366, so 0xFFFF cannot be a real one. Zero would not do as
// the mark, since it is the position of the first name.
constexpr std::uint16_t kEmptySlot = 0xFFFF;

// Names held by no row; they are recognised as substrings before the table is searched.
constexpr std::string_view kKamenickyName = "KAMENICKY";
// Matched anywhere in a name, so "CP895" and "IBM895" both give csCp895 without a row of their
// own.
constexpr std::string_view kKamenickyNumber = "895";
constexpr std::string_view kModifiedUtf7Name = "MUTF-7";

constexpr std::uint32_t kHashBasis = 2166136261u;  // FNV-1a

// The cast to unsigned char keeps a byte from 0x80 up from being sign-extended into the upper bits
// of the hash. The product wraps modulo 2^32, which unsigned arithmetic defines.
constexpr std::uint32_t HashStep(std::uint32_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * 16777619u;
}

// Hashes a whole word while the index is built. LookUpName folds the same HashStep over its
// upper-cased bytes, starting from the same basis; if the two ever differed, lookups would probe
// from the wrong slot and miss names that are there.
constexpr std::uint32_t HashName(std::string_view s) {
  std::uint32_t hash = kHashBasis;
  for (char c : s) hash = HashStep(hash, c);
  return hash;
}

// Name is a view into the string literal of its row, which lives as long as the program, so
// entries own nothing.
struct TNameEntry {
  std::string_view Name;
  TCharsetCode Code;
};

// Every single word of the table in an open-addressed hash, built by the compiler, so a
// lookup costs one hash and usually one comparison.
struct TNameIndex {
  // Names in table order, filled from the front; Slots refers to them by position, which keeps the
  // sparse array down to two bytes a slot.
  std::array<TNameEntry, kNameCount> Entries{};
  std::array<std::uint16_t, kSlotCount> Slots{};
  std::size_t Count = 0;
  // Length of the longest single word, which lets LookUpName turn away a longer one without
  // probing.
  std::size_t Longest = 0;
};

// Cuts each row's list at its spaces and inserts the words one by one with linear probing. It runs
// at compile time, so the checks inside cost nothing when the program runs.
constexpr TNameIndex BuildNameIndex() {
  TNameIndex index;
  // The array starts zeroed, and zero would read as "entry 0 is here", so each slot is marked
  // empty before the first insertion.
  for (auto& slot : index.Slots) slot = kEmptySlot;
  for (const TIconvChar& row : CharsetAliasTable) {
    std::string_view list = row.NameList;
    while (!list.empty()) {
      // For "CP949 UHC" the first round finds the space at 5, takes "CP949" and leaves "UHC". The
      // second finds none, so substr takes all that is left and the list becomes empty, which ends
      // the loop. A leading or doubled space yields an empty word and is refused below.
      const std::size_t space = list.find(' ');
      const std::string_view word = list.substr(0, space);
      list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
      // A bad table stops the build here: a throw is not a constant expression.
      if (word.empty()) throw std::logic_error("empty charset name");
      // Lookups compare against an upper-cased name, so a word with a small letter in the table
      // could never be found.
      for (char c : word)
        if (c >= 'a' && c <= 'z') throw std::logic_error("lower-case charset name");
      // Checked before the write, as Entries has room for exactly kNameCount names.
      if (index.Count == kNameCount) throw std::logic_error("too many charset names");
      // The mask equals a remainder by kSlotCount only because that is a power of two.
      std::size_t slot = HashName(word) & (kSlotCount - 1);
      // A repeated word starts at the same slot as its first copy and nothing is ever removed, so
      // the probe is sure to meet that copy before an empty slot. This is what allows the index to
      // return one code per name.
      while (index.Slots[slot] != kEmptySlot) {
        if (index.Entries[index.Slots[slot]].Name == word)
          throw std::logic_error("charset name in two rows");
        // Steps to the next slot and wraps from 1023 to 0.
        slot = (slot + 1) & (kSlotCount - 1);
      }
      // Takes the position before the next line raises Count, so the slot and the entry agree: the
      // first word gets 0 in both.
      index.Slots[slot] = static_cast<std::uint16_t>(index.Count);
      index.Entries[index.Count++] = {word, row.Code};
      if (word.size() > index.Longest) index.Longest = word.size();
    }
  }
  return index;
}

// Being constexpr, this must be computed by the compiler, which turns the throws above into build
// errors and leaves no start-up work.
constexpr TNameIndex kNameIndex = BuildNameIndex();
// Catches a table that has lost names; one with too many has already failed inside BuildNameIndex.
static_assert(kNameIndex.Count == kNameCount, "the alias table holds 367 names");

// Preferred name of every member: the first word of its first row; empty for a member
// without a row.
constexpr std::array<std::string_view, CharsetCount> BuildPreferredNames() {
  // Row order matters here. csUcs2 has two rows, and the earlier one makes "ISO-10646-UCS-2" its
  // name rather than "UCS-2BE"; csIso8859_1 likewise keeps "ISO-8859-1" although the US-ASCII row
  // carries the same code. Moving rows can change what CharsetToName returns.
  std::array<std::string_view, CharsetCount> names{};
  for (const TIconvChar& row : CharsetAliasTable) {
    std::string_view& name = names[row.Code];
    // An empty entry means no row of this member has been seen yet; later rows leave the name
    // alone.
    if (name.empty()) {
      const std::string_view list = row.NameList;
      name = list.substr(0, list.find(' '));
    }
  }
  return names;
}

constexpr std::array<std::string_view, CharsetCount> kPreferredNames = BuildPreferredNames();

// Whether the part of text up to and including index last ends with tail. The length test comes
// first because the subtraction is unsigned and would wrap near the start. For "CP895" with last 4
// and tail "895", the comparison starts at 5 - 3 = 2.
bool EndsAt(std::string_view text, std::size_t last, std::string_view tail) {
  return last + 1 >= tail.size() && text.substr(last + 1 - tail.size(), tail.size()) == tail;
}

// Negative, so it can't be mistaken for a member, the first of which is 0. The lookups return int
// rather than TCharsetCode to leave room for it.
constexpr int kUnknownName = -1;

// Upper-cases name into buffer (name.size() bytes) and looks it up; kUnknownName when no
// row holds it.
int LookUpName(std::string_view name, char* buffer) {
  // One pass upper-cases, hashes for the index and finds the names that no row holds.
  const std::string_view upper(buffer, name.size());
  std::uint32_t hash = kHashBasis;
  bool hasSpace = false;
  bool modifiedUtf7 = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = ToUpperAscii(name[i]);
    // Stored before the tests below, because EndsAt reads this byte through upper. The bytes after
    // i may still be unset, and EndsAt never looks past i.
    buffer[i] = c;
    hash = HashStep(hash, c);
    // The last character of each special name is tested first, so the substring comparison runs
    // only where a match could end. The two csCp895 names return at once while MUTF-7 is only
    // noted, so a name that holds both, such as "MUTF-7 895", gives csCp895.
    if (c == ' ') hasSpace = true;
    else if (c == '5' && EndsAt(upper, i, kKamenickyNumber)) return csCp895;
    else if (c == 'Y' && EndsAt(upper, i, kKamenickyName)) return csCp895;
    else if (c == '7' && EndsAt(upper, i, kModifiedUtf7Name)) modifiedUtf7 = true;
  }
  if (modifiedUtf7) return csUtf7Modified;
  if (upper.empty()) return kUnknownName;

  // With a space the name may still match, but only as neighbouring words in table order: "CP1250
  // MS-EE" finds csWindows1250, "MS-EE CP1250" finds nothing. The index holds single words and
  // cannot answer that.
  if (!hasSpace) {
    // One word matches only the one row that holds it, so the index gives what a walk of
    // the table would.
    if (upper.size() > kNameIndex.Longest) return kUnknownName;
    std::size_t slot = hash & (kSlotCount - 1);
    // Follows the same path as the insertion did. An empty slot proves the name absent, since it
    // would have been placed there or earlier, and one is always reached because 367 names leave
    // most of the 1024 slots free.
    while (kNameIndex.Slots[slot] != kEmptySlot) {
      const TNameEntry& entry = kNameIndex.Entries[kNameIndex.Slots[slot]];
      // Different names can share a slot or a run of slots, so the full text decides, not the
      // hash.
      if (entry.Name == upper) return entry.Code;
      slot = (slot + 1) & (kSlotCount - 1);
    }
    return kUnknownName;
  }

  // Several words may match a run of words in a row; rare enough for a plain walk.
  for (const TIconvChar& row : CharsetAliasTable)
    if (AliasListContains(upper, row.NameList)) return row.Code;
  return kUnknownName;
}

// Compares without regard to case by folding only the codeset side, so the names in the list must
// be in upper case.
bool IsAsciiCodeset(std::string_view codeset) {
  // The C/POSIX locale reports plain ASCII under one of these names.
  static constexpr std::string_view kAsciiNames[] = {"ANSI_X3.4-1968", "ANSI_X3.4-1986",
                                                     "ASCII", "US-ASCII", "646"};
  for (std::string_view ascii : kAsciiNames) {
    // Comparing lengths first keeps codeset[i] within bounds and stops a mere prefix from
    // matching.
    bool same = codeset.size() == ascii.size();
    for (std::size_t i = 0; same && i < ascii.size(); ++i)
      same = ToUpperAscii(codeset[i]) == ascii[i];
    if (same) return true;
  }
  return false;
}

}  // namespace

// Whether name stands in list as a whole word or a run of whole words. The comparison is
// case-sensitive, so both sides should be upper-case already. The whole list, its start, its end
// and its middle are tried in turn.
bool AliasListContains(std::string_view name, std::string_view list) {
  if (name.empty()) return false;
  if (list == name) return true;
  const std::size_t n = name.size();
  // An equal list was handled above, so one no longer than the name cannot hold it. This also
  // keeps list[n] and list[list.size() - n - 1] below in range.
  if (list.size() <= n) return false;
  if (list[n] == ' ' && list.substr(0, n) == name) return true;
  if (list[list.size() - n - 1] == ' ' && list.substr(list.size() - n) == name) return true;
  // One space, the name, one space: search for the name and check its neighbours.
  for (std::size_t at = list.find(name, 1); at != std::string_view::npos;
       at = list.find(name, at + 1)) {
    // A match that touches the end has no character after it to test, and the check of the list's
    // end has already judged it.
    if (at + n >= list.size()) break;
    // Both neighbours must be spaces: "LATIN1" inside "CSISOLATIN1" has an "O" before it and is
    // passed over. The search then resumes one character further on.
    if (list[at - 1] == ' ' && list[at + n] == ' ') return true;
  }
  return false;
}

namespace {

int LookUp(std::string_view name) {
  // Typical names fit on the stack; only very long ones cost an allocation.
  constexpr std::size_t kBufferSize = 64;
  // The buffer may stay uninitialised, as LookUpName writes each byte before reading it.
  if (name.size() <= kBufferSize) {
    char buffer[kBufferSize];
    return LookUpName(name, buffer);
  }
  // A name this long exceeds any single word in the table, but it still has to be scanned: it may
  // contain "895" or match a run of several words in a row.
  std::string buffer(name.size(), '\0');
  return LookUpName(name, buffer.data());
}

}  // namespace

TCharsetCode CharsetFromName(std::string_view name) {
  // Goes through LookUp so that an unknown name becomes csIso8859_1 only here. A caller that must
  // tell this fallback from a real ISO-8859-1 name asks CharsetNameKnown.
  const int code = LookUp(name);
  return code == kUnknownName ? csIso8859_1 : static_cast<TCharsetCode>(code);
}

bool CharsetNameKnown(std::string_view name) { return LookUp(name) != kUnknownName; }

std::string_view ConverterAliases(TCharsetCode code) {
  for (const TIconvChar& row : ConverterAliasTable)
    if (row.Code == code) return row.NameList;
  return {};
}

TCharsetCode DecodingCharset(TCharsetCode code) {
  switch (code) {
    // Labels for the same text reach different members: "GB2312" sits in the csEucCn row and
    // "GB_2312-80" in the csGb2312_80 row, so both are listed. The Korean pair below is split in
    // the same way.
    case csEucCn:
    case csGb2312_80: return csCp936;
    case csEucKr:
    case csKsc5601: return csCp949;
    // US-ASCII needs no case of its own, because its row in the alias table already carries
    // csIso8859_1.
    case csIso8859_1: return csWindows1252;
    case csIso8859_9: return csWindows1254;
    case csTis620: return csCp874;
    default: return code;
  }
}

TCharsetCode DecodingCharset(std::string_view label, std::string_view text) {
  // Uses LookUp, not CharsetFromName, whose fallback would make an unknown label look like
  // ISO-8859-1 and skip the check of the text.
  const int code = LookUp(label);
  if (code != kUnknownName) return DecodingCharset(static_cast<TCharsetCode>(code));
  return IsValidUtf8(text) ? csUtf8 : csWindows1252;
}

std::string CharsetToName(TCharsetCode code) {
  // This member and the next have no row, so without these two lines they would come out as
  // "ISO-8859-1". Both spellings lead back through CharsetFromName: "CP-895" contains "895", and
  // "mUTF-7" upper-cases to "MUTF-7".
  if (code == csCp895) return "CP-895";
  if (code == csUtf7Modified) return "mUTF-7";
  // The enum's underlying byte can hold values up to 255 while the array has 108 entries, so the
  // bound is checked before indexing.
  if (code < kPreferredNames.size() && !kPreferredNames[code].empty())
    return std::string(kPreferredNames[code]);
  return "ISO-8859-1";
}

TCharsetCode SystemCharset() {
  // Asked anew each time: the program may change its locale. The answer for the last
  // codeset seen is kept, as every part and header asks.
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0') return csUtf8;
  // One cache per thread, so no lock is needed. Its empty start value cannot match by accident,
  // since an empty codeset has already returned.
  thread_local char lastCodeset[32] = "";
  thread_local TCharsetCode lastCode = csUtf8;
  if (std::strcmp(codeset, lastCodeset) == 0) return lastCode;
  // A bare ASCII locale (no setlocale yet, or LANG unset) still shows UTF-8 text best.
  const TCharsetCode code = IsAsciiCodeset(codeset) ? csUtf8 : CharsetFromName(codeset);
  // Only a name that fits with its terminator, at most 31 characters, is kept. A longer one is
  // looked up on each call and leaves the previous pair untouched, so lastCode always belongs to
  // lastCodeset.
  if (std::strlen(codeset) < sizeof lastCodeset) {
    std::strcpy(lastCodeset, codeset);
    lastCode = code;
  }
  return code;
}

// Numbers are matched exactly, without going through the alias table, so a new charset with a code
// page number needs a case here as well as its row there.
TCharsetCode CodePageToCharset(int codePage) {
  switch (codePage) {
    case 0:
    case 1200: return csUcs2Le;
    case 437:
    case 850:
    case 20127:
    case 28591: return csIso8859_1;
    case 708:
    case 28596: return csIso8859_6;
    case 737: return csCp737;
    case 775: return csCp775;
    case 852: return csCp852;
    case 855: return csCp855;
    case 857: return csCp857;
    case 858: return csCp858;
    case 860: return csCp860;
    case 861: return csCp861;
    case 862: return csCp862;
    case 863: return csCp863;
    case 864: return csCp864;
    case 865: return csCp865;
    case 866: return csCp866;
    case 869: return csCp869;
    case 874: return csCp874;
    case 895: return csCp895;
    case 932: return csCp932;
    case 936: return csCp936;
    case 949: return csCp949;
    case 950: return csCp950;
    // The big-endian partner of 1200, just as 12001 is of 12000 below; in each pair the lower
    // number is the little-endian form.
    case 1201: return csUcs2;
    case 1250: return csWindows1250;
    case 1251: return csWindows1251;
    case 1253: return csWindows1253;
    case 1254: return csWindows1254;
    case 1255: return csWindows1255;
    case 1256: return csWindows1256;
    case 1257: return csWindows1257;
    case 1258: return csWindows1258;
    case 1361: return csJohab;
    case 10000: return csMacRoman;
    case 10004: return csMacArabic;
    case 10005: return csMacHebrew;
    case 10006: return csMacGreek;
    case 10007: return csMacCyrillic;
    case 10010: return csMacRomania;
    case 10017: return csMacUkraine;
    case 10021: return csMacThai;
    case 10029: return csMacCentralEurope;
    case 10079: return csMacIceland;
    case 10081: return csMacTurkish;
    case 10082: return csMacCroatian;
    case 12000: return csUcs4Le;
    case 12001: return csUcs4;
    case 20866: return csKoi8R;
    case 20932: return csJisX0208;
    case 20936:
    case 51936: return csEucCn;
    case 21866: return csKoi8U;
    case 28592: return csIso8859_2;
    case 28593: return csIso8859_3;
    case 28594: return csIso8859_4;
    case 28595: return csIso8859_5;
    case 28597: return csIso8859_7;
    // The two numbers differ in whether the Hebrew text is in visual or logical order, not in its
    // bytes, so one member serves both, just as its alias row also lists "ISO-8859-8-I".
    case 28598:
    case 38598: return csIso8859_8;
    case 28599: return csIso8859_9;
    case 28605: return csIso8859_15;
    case 50220: return csIso2022Jp;
    case 50221: return csIso2022Jp1;
    case 50222: return csIso2022Jp2;
    case 50225: return csIso2022Kr;
    case 50227: return csIso2022Cn;
    case 50229: return csIso2022CnExt;
    case 51932: return csEucJp;
    case 51949: return csEucKr;
    case 52936: return csHz;
    case 54936: return csGb18030;
    case 65000: return csUtf7;
    case 65001: return csUtf8;
    // Unlike CharsetFromName, which falls back on csIso8859_1, an unknown number gives
    // Windows-1252, and the caller can't tell it from a real 1252.
    default: return csWindows1252;  // 1252 itself, 28603 and every unlisted number
  }
}

}  // namespace korvel
