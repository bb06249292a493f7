// Charset codes and names: the alias table, lookups in both directions, code page numbers
// and the user's charset.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "charset/korvelchar.h"

using namespace korvel;

namespace {

// Splits at every single space and keeps empty words, so "A  B" gives "A", "" and "B", and an
// empty list gives one empty word. The table test relies on this to find stray spaces.
std::vector<std::string> Words(std::string_view list) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = list.find(' ', start);
    // For the last word space is npos, and npos - start is a count far beyond the end, which
    // substr cuts down to what is left. After a trailing space start equals the size, which substr
    // still accepts and answers with an empty word.
    words.emplace_back(list.substr(start, space - start));
    if (space == std::string_view::npos) return words;
    start = space + 1;
  }
}

// Changes ASCII letters only and does not consult the locale, which other tests in this program
// switch.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lower-cases every other letter: "Iso-8859-1" style spellings.
std::string MixedCase(std::string s) {
  // The first capital stays as it is and only letters move the switch on, so digits and hyphens do
  // not count: "UTF-8" becomes "UtF-8".
  bool lower = false;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') {
      if (lower) c = static_cast<char>(c - 'A' + 'a');
      lower = !lower;
    }
  return s;
}

// The name is a std::string because some cases build it at run time, such as a hundred x followed
// by "895".
struct TNameCase {
  std::string Name;
  TCharsetCode Code;
};

struct TCodeName {
  TCharsetCode Code;
  const char* Name;
};

}  // namespace

// ---- the alias table ---------------------------------------------------------------------

TEST(CharsetAliasTable, Holds367UpperCaseNamesEachInOneRow) {
  // Remembers the row in which each name was first seen, so that a repeated name can be reported
  // with both of its rows.
  std::map<std::string, int> rowOf;
  int names = 0;
  // The number of rows is written out here and in RowsPerMember; it has to change together with
  // the table, or added rows would not be visited.
  for (int row = 0; row < 113; ++row) {
    const std::string_view list = CharsetAliasTable[row].NameList;
    for (const std::string& word : Words(list)) {
      ++names;
      EXPECT_FALSE(word.empty()) << "row " << row << " has a stray space: '" << list << "'";
      for (char c : word)
        EXPECT_TRUE(c > ' ' && c < 0x7F && !(c >= 'a' && c <= 'z'))
            << "row " << row << " name '" << word << "'";
      // CharsetFromName accepts these texts anywhere inside a name, so a table name containing one
      // of them would lead to the Kamenicky or modified UTF-7 code and not to its own row.
      for (const char* reserved : {"KAMENICKY", "895", "MUTF-7"})
        EXPECT_EQ(word.find(reserved), std::string::npos) << "row " << row << ": " << word;
      // emplace does not replace an existing entry, so on a repeat "at" still points to the
      // earlier row.
      const auto [at, inserted] = rowOf.emplace(word, row);
      EXPECT_TRUE(inserted) << word << " in rows " << at->second << " and " << row;
    }
  }
  // The first number counts every occurrence and the second only distinct names, so the two agree
  // only if no name is repeated.
  EXPECT_EQ(names, 367);
  EXPECT_EQ(rowOf.size(), 367u);
}

TEST(CharsetAliasTable, RowsPerMember) {
  // Rows are added in ascending order, so each list can be compared directly with the expected
  // one.
  std::map<int, std::vector<int>> rowsOf;
  for (int row = 0; row < 113; ++row) rowsOf[CharsetAliasTable[row].Code].push_back(row);

  // The members with more than one row. Those rows need not be neighbours: csIso8859_1 has 0, 17,
  // 43 and 98.
  const std::map<int, std::vector<int>> several = {
      {csIso8859_1, {0, 17, 43, 98}}, {csUcs2, {2, 3}},   {csUcs4, {5, 6}},
      {csUtf16, {8, 9}},              {csUtf32, {11, 12}}};
  for (int ordinal = 0; ordinal < CharsetCount; ++ordinal) {
    const auto code = static_cast<TCharsetCode>(ordinal);
    // These two have no row because CharsetFromName recognises them by a text inside the name.
    if (code == csCp895 || code == csUtf7Modified) {
      // Uses count and not [], which would insert an empty entry and raise the size checked at the
      // end.
      EXPECT_EQ(rowsOf.count(ordinal), 0u) << "ordinal " << ordinal;
    } else if (several.count(ordinal)) {
      EXPECT_EQ(rowsOf[ordinal], several.at(ordinal)) << "ordinal " << ordinal;
    } else {
      EXPECT_EQ(rowsOf[ordinal].size(), 1u) << "ordinal " << ordinal;
    }
  }
  // 5 members with several rows hold 4 + 2 + 2 + 2 + 2 = 12 rows, and the other 101 hold one each:
  // 12 + 101 = 113 rows for 106 members.
  EXPECT_EQ(rowsOf.size(), 106u);
}

// ---- CharsetToName ------------------------------------------------------------------------

TEST(CharsetToName, PreferredNameOfEveryMemberRoundTrips) {
  // Must stay in the order of the enumeration, one entry for each member, because the loop below
  // uses the ordinal as the index. csCp895 and csUtf7Modified have no table row but still come
  // back from their names, "CP-895" through the "895" in it and "mUTF-7" through the whole of it.
  const TCodeName preferred[] = {
    {csIso8859_1, "ISO-8859-1"}, {csIso8859_2, "ISO-8859-2"}, {csIso8859_3, "ISO-8859-3"},
    {csIso8859_4, "ISO-8859-4"}, {csIso8859_5, "ISO-8859-5"}, {csIso8859_6, "ISO-8859-6"},
    {csIso8859_7, "ISO-8859-7"}, {csIso8859_8, "ISO-8859-8"}, {csIso8859_9, "ISO-8859-9"},
    {csIso8859_10, "ISO-8859-10"}, {csIso8859_13, "ISO-8859-13"},
    {csIso8859_14, "ISO-8859-14"}, {csIso8859_15, "ISO-8859-15"},
    {csWindows1250, "WINDOWS-1250"}, {csWindows1251, "WINDOWS-1251"},
    {csWindows1252, "WINDOWS-1252"}, {csWindows1253, "WINDOWS-1253"},
    {csWindows1254, "WINDOWS-1254"}, {csWindows1255, "WINDOWS-1255"},
    {csWindows1256, "WINDOWS-1256"}, {csWindows1257, "WINDOWS-1257"},
    {csWindows1258, "WINDOWS-1258"}, {csKoi8R, "KOI8-R"}, {csCp895, "CP-895"},
    {csCp852, "852"}, {csUcs2, "ISO-10646-UCS-2"}, {csUcs4, "ISO-10646-UCS-4"},
    {csUtf8, "UTF-8"}, {csUtf7, "UNICODE-1-1-UTF-7"}, {csUtf7Modified, "mUTF-7"},
    {csUcs2Le, "UCS-2LE"}, {csUcs4Le, "UCS-4LE"}, {csUtf16, "UTF-16"},
    {csUtf16Le, "UTF-16LE"}, {csUtf32, "UTF-32"}, {csUtf32Le, "UTF-32LE"}, {csC99, "C99"},
    {csJava, "JAVA"}, {csIso8859_16, "ISO-8859-16"}, {csKoi8U, "KOI8-U"},
    {csKoi8Ru, "KOI8-RU"}, {csCp862, "862"}, {csCp866, "866"}, {csMacRoman, "MAC"},
    {csMacCentralEurope, "MACCENTRALEUROPE"}, {csMacIceland, "MACICELAND"},
    {csMacCroatian, "MACCROATIAN"}, {csMacRomania, "MACROMANIA"},
    {csMacCyrillic, "MACCYRILLIC"}, {csMacUkraine, "MACUKRAINE"}, {csMacGreek, "MACGREEK"},
    {csMacTurkish, "MACTURKISH"}, {csMacHebrew, "MACHEBREW"}, {csMacArabic, "MACARABIC"},
    {csMacThai, "MACTHAI"}, {csHpRoman8, "HP-ROMAN8"}, {csNextStep, "NEXTSTEP"},
    {csArmscii8, "ARMSCII-8"}, {csGeorgianAcademy, "GEORGIAN-ACADEMY"},
    {csGeorgianPs, "GEORGIAN-PS"}, {csKoi8T, "KOI8-T"}, {csMuleLao1, "MULELAO-1"},
    {csCp1133, "CP1133"}, {csTis620, "TIS-620"}, {csCp874, "CP874"}, {csViscii, "VISCII"},
    {csTcvn, "TCVN"}, {csIsoIr14, "ISO-IR-14"}, {csJisX0201, "JISX0201-1976"},
    {csJisX0208, "ISO-IR-87"}, {csJisX0212, "ISO-IR-159"}, {csGb1988, "CN"},
    {csGb2312_80, "CHINESE"}, {csIsoIr165, "CN-GB-ISOIR165"}, {csKsc5601, "ISO-IR-149"},
    {csEucJp, "EUC-JP"}, {csShiftJis, "SHIFT-JIS"}, {csCp932, "CP932"},
    {csIso2022Jp, "ISO-2022-JP"}, {csIso2022Jp1, "ISO-2022-JP-1"},
    {csIso2022Jp2, "ISO-2022-JP-2"}, {csEucCn, "CN-GB"}, {csCp936, "CP936"},
    {csGb18030, "GB18030"}, {csIso2022Cn, "ISO-2022-CN"},
    {csIso2022CnExt, "ISO-2022-CN-EXT"}, {csHz, "HZ"}, {csEucTw, "EUC-TW"},
    {csBig5, "BIG5"}, {csCp950, "CP950"}, {csBig5Hkscs, "BIG5-HKSCS"}, {csEucKr, "EUC-KR"},
    {csCp949, "CP949"}, {csJohab, "CP1361"}, {csIso2022Kr, "ISO-2022-KR"},
    {csCp737, "CP737"}, {csCp775, "CP775"}, {csCp853, "CP853"}, {csCp855, "855"},
    {csCp857, "857"}, {csCp858, "CP858"}, {csCp860, "860"}, {csCp861, "861"},
    {csCp863, "863"}, {csCp864, "CP864"}, {csCp865, "865"}, {csCp869, "869"},
    {csCp1125, "CP1125"},
  };
  // Checked before the loop so that indexing by ordinal stays inside the list.
  ASSERT_EQ(std::size(preferred), static_cast<std::size_t>(CharsetCount));
  for (int ordinal = 0; ordinal < CharsetCount; ++ordinal) {
    const TCodeName& c = preferred[ordinal];
    // Stops at the first misplaced entry, since one missing or extra entry would shift all the
    // later ones and report them too.
    ASSERT_EQ(c.Code, ordinal) << "the expectation list is out of order at " << c.Name;
    EXPECT_EQ(CharsetToName(c.Code), c.Name);
    // A name that is written out must be read back as the same member: csCp852 gives "852", and
    // "852" gives csCp852.
    EXPECT_EQ(CharsetFromName(CharsetToName(c.Code)), c.Code) << c.Name;
  }
}

// CharsetCount is the first value past the last member, so the two calls cover the edge and a
// value far beyond it. The result is the same name that an unknown charset ends up with.
TEST(CharsetToName, CodeOutsideTheEnumerationGivesLatin1) {
  EXPECT_EQ(CharsetToName(static_cast<TCharsetCode>(CharsetCount)), "ISO-8859-1");
  EXPECT_EQ(CharsetToName(static_cast<TCharsetCode>(255)), "ISO-8859-1");
}

// ---- CharsetFromName ----------------------------------------------------------------------

TEST(CharsetFromName, EveryNameOfTheTableInAnyCaseGivesItsRow) {
  // Compares codes and not row numbers, so a member with several rows, such as csUcs2, passes from
  // either of them.
  for (const TIconvChar& row : CharsetAliasTable)
    for (const std::string& word : Words(row.NameList))
      for (const std::string& spelling : {word, Lower(word), MixedCase(word)})
        EXPECT_EQ(CharsetFromName(spelling), row.Code) << "'" << spelling << "'";
}

TEST(CharsetFromName, AliasesSeenInMessages) {
  // A wide form without a byte order in its name is big-endian: "UCS-2" and "ucs-2be" both give
  // csUcs2, and only "UCS-2LE" gives csUcs2Le. ASCII and code pages 437 and 850 have no member of
  // their own and are expected as Latin-1.
  const TNameCase cases[] = {
      {"utf-8", csUtf8}, {"Utf-8", csUtf8}, {"UTF-8", csUtf8},
      {"latin1", csIso8859_1}, {"l1", csIso8859_1}, {"iso_8859-1:1987", csIso8859_1},
      {"us-ascii", csIso8859_1}, {"ascii", csIso8859_1}, {"437", csIso8859_1},
      {"cp850", csIso8859_1}, {"ibm437", csIso8859_1},
      {"cp1251", csWindows1251}, {"windows-1251", csWindows1251}, {"ms-cyrl", csWindows1251},
      {"Windows-1252", csWindows1252}, {"ms-ansi", csWindows1252}, {"cp1250", csWindows1250},
      {"ms-ee", csWindows1250}, {"winbaltrim", csWindows1257},
      {"UCS-2", csUcs2}, {"unicode-1-1", csUcs2}, {"csunicode", csUcs2}, {"ucs-2be", csUcs2},
      {"UCS-2LE", csUcs2Le}, {"unicodelittle", csUcs2Le}, {"ucs-4", csUcs4},
      {"UCS-4BE", csUcs4}, {"UCS-4LE", csUcs4Le}, {"utf-16be", csUtf16},
      {"utf-16le", csUtf16Le}, {"UTF-32BE", csUtf32}, {"UTF-32LE", csUtf32Le},
      {"UTF-7", csUtf7}, {"csunicode11utf7", csUtf7},
      {"ISO-8859-8-I", csIso8859_8}, {"hebrew", csIso8859_8}, {"greek", csIso8859_7},
      {"elot_928", csIso8859_7}, {"cyrillic", csIso8859_5}, {"asmo-708", csIso8859_6},
      {"latin5", csIso8859_9}, {"l6", csIso8859_10}, {"latin7", csIso8859_13},
      {"iso-celtic", csIso8859_14}, {"iso_8859-15", csIso8859_15},
      {"iso8859-16", csIso8859_16}, {"koi8-r", csKoi8R}, {"koi8-u", csKoi8U},
      {"cp866", csCp866}, {"ibm862", csCp862}, {"macintosh", csMacRoman},
      {"roman8", csHpRoman8}, {"windows-874", csCp874}, {"tis620", csTis620},
      {"ibm-cp1133", csCp1133}, {"viscii1.1-1", csViscii}, {"tcvn5712-1:1993", csTcvn},
      {"jp", csIsoIr14}, {"x0201", csJisX0201}, {"jis_x0208", csJisX0208},
      {"x0212", csJisX0212}, {"cn", csGb1988}, {"gb_2312-80", csGb2312_80},
      {"iso-ir-165", csIsoIr165}, {"ks_c_5601-1987", csKsc5601}, {"korean", csKsc5601},
      {"euc-jp", csEucJp}, {"Shift_JIS", csShiftJis}, {"sjis", csShiftJis},
      {"cp932", csCp932}, {"iso-2022-jp", csIso2022Jp}, {"csISO2022JP2", csIso2022Jp2},
      {"gb2312", csEucCn}, {"euc-cn", csEucCn}, {"gbk", csCp936}, {"gb18030", csGb18030},
      {"hz-gb-2312", csHz}, {"euc-tw", csEucTw}, {"big5", csBig5}, {"Big-Five", csBig5},
      {"big5hkscs", csBig5Hkscs}, {"euc-kr", csEucKr}, {"uhc", csCp949},
      {"johab", csJohab}, {"iso-2022-kr", csIso2022Kr}, {"ibm775", csCp775},
      {"ibm852", csCp852}, {"ibm855", csCp855}, {"cp857", csCp857}, {"cp860", csCp860},
      {"cp-is", csCp861}, {"ibm863", csCp863}, {"ibm864", csCp864}, {"cp865", csCp865},
      {"cp-gr", csCp869}, {"cp1125", csCp1125}, {"c99", csC99}, {"java", csJava},
  };
  for (const TNameCase& c : cases)
    EXPECT_EQ(CharsetFromName(c.Name), c.Code) << "'" << c.Name << "'";
}

// Latin-1 is the answer both for its own names and for a name that is not found, so a caller
// cannot tell the two apart by the result.
TEST(CharsetFromName, NamesNoRowHoldsGiveLatin1) {
  // Nothing is trimmed or unquoted, so a space, tab, CR or quote next to a good name makes it
  // unknown. Part of a name or a longer one does not count either: "CP125" and "WINDOWS-12510"
  // both miss. The length 7 keeps the NUL byte in the "KOI8-R" string, which a plain literal would
  // lose. The dotless i is split from the "8" because the hex escape would otherwise take in that
  // digit.
  const std::string names[] = {
      "", " UTF-8", "UTF-8 ", "\tUTF-8", "UTF-8\r", "\"UTF-8\"", "'koi8-r'",
      "x-none", "x-user-defined", "UTF", "UTF-88", "TF-8", "UTF8", "CP125", "WINDOWS-12510",
      "koi8_r", "KOI8-R;", std::string("KOI8-R\0", 7),
      "ko\xC4\xB1" "8-r",  // dotless i: only ASCII letters change case
      "UTF-8 UTF-16",      // names of two rows
      "UNICODEBIG UNICODE-1-1",  // names of one row, but not in its order
      "UCS-2BE  UNICODE-1-1", "UCS-2BE UNICODE", " UCS-2BE",
      std::string(300, 'A'),
  };
  for (const std::string& name : names)
    EXPECT_EQ(CharsetFromName(name), csIso8859_1) << "'" << name << "'";
}

// The search is for a text inside the name, in any case, so surrounding spaces do no harm here: "
// CP895 " is found although " UTF-8" is not. Digits on either side do not matter, as "CP28951"
// shows, but the text must be unbroken, so "89 5" fails. "UTF-7" without the m is an ordinary
// table name.
TEST(CharsetFromName, KamenickyAndModifiedUtf7AreFoundAnywhereInTheName) {
  const TNameCase cases[] = {
      {"x-kamenicky", csCp895}, {"Kamenicky", csCp895}, {"CP895", csCp895},
      {"IBM-895", csCp895}, {"CP28951", csCp895}, {"cp-895", csCp895},
      {" CP895 ", csCp895}, {"895", csCp895},
      {"mutf-7 895", csCp895},  // the Kamenicky test comes first
      {"x-mutf-7", csUtf7Modified}, {"mUTF-7", csUtf7Modified}, {"MUTF-7", csUtf7Modified},
      {"x-imap-mutf-7 ", csUtf7Modified},
      {std::string(100, 'x') + "895", csCp895},
      {std::string(100, 'x') + "mutf-7", csUtf7Modified},
      {"UTF-7", csUtf7}, {"kamenick\xC3\xBD", csIso8859_1}, {"89 5", csIso8859_1},
  };
  for (const TNameCase& c : cases)
    EXPECT_EQ(CharsetFromName(c.Name), c.Code) << "'" << c.Name << "'";
}

// Several names separated by single spaces are accepted if they stand in one row, next to each
// other and in that order. The last case is such a run plus a trailing space; the space finds no
// counterpart at the end of the row, so the result is Latin-1.
TEST(CharsetFromName, RunOfConsecutiveNamesOfOneRowGivesThatRow) {
  const TNameCase cases[] = {
      {"UNICODE-1-1 UNICODEBIG", csUcs2},
      {"unicode-1-1 unicodebig csunicode11", csUcs2},
      {"UCS-2BE UNICODE-1-1 UNICODEBIG CSUNICODE11", csUcs2},
      {"iso-ir-159 jis_x0212", csJisX0212},
      {"EUC-CN EUCCN", csEucCn},
      // Longer than any single name: the whole of a row.
      {"iso-ir-87 jis0208 jis_c6226-1983 jis_x0208 jis_x0208-1983 jis_x0208-1990 x0208 "
       "csiso87jisx0208",
       csJisX0208},
      {"x0208 csiso87jisx0208", csJisX0208},
      {"jis_x0208-1990 x0208 csiso87jisx0208 ", csIso8859_1},
  };
  for (const TNameCase& c : cases)
    EXPECT_EQ(CharsetFromName(c.Name), c.Code) << "'" << c.Name << "'";
}

// ---- AliasListContains --------------------------------------------------------------------

TEST(AliasListContains, MatchesWholeWordsOnly) {
  // A match must begin at the start of the list or after a space, and end at its end or before a
  // space. A first hit that fails this must not end the search: for "A" in "AB A" the second one
  // counts. The comparison is exact, so case matters and "A B" does not match "A  B" with two
  // spaces. An empty name matches nothing, not even an empty list.
  struct {
    std::string_view Name, List;
    bool Expected;
  } const cases[] = {
      {"A", "A", true},        {"A", "A B", true},         {"B", "A B", true},
      {"B", "A B C", true},    {"A B", "A B C", true},     {"B C", "A B C", true},
      {"A B C", "A B C", true}, {"A C", "A B C", false},   {"", "A", false},
      {"", "", false},         {"A", "", false},           {"a", "A", false},
      {"A", "AB", false},      {"B", "AB", false},         {"AB", "A", false},
      {"A", "BA AB", false},   {"A", "AB A", true},        {"A", "A AB", true},
      {"B", "AB B", true},     {"B", "A BC B", true},      {"B", "A BC B D", true},
      {"B", "ABC", false},     {"A B", "A  B", false},     {"UTF-8", "UTF-8X UTF-8", true},
      {"UTF-8", "XUTF-8 UTF-8X", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AliasListContains(c.Name, c.List), c.Expected)
        << "'" << c.Name << "' in '" << c.List << "'";
}

// ---- CodePageToCharset --------------------------------------------------------------------

TEST(CodePageToCharset, WindowsCodePageNumbers) {
  // Several numbers may share one member, as 437, 850, 20127 and 28591 do. 1200 is the
  // little-endian form and 1201 the big-endian one, and 0 counts as 1200. The fallback is
  // Windows-1252 and not Latin-1, which unknown names get, and it covers negative and very large
  // numbers, so callers need no range check.
  struct {
    int CodePage;
    TCharsetCode Code;
  } const cases[] = {
      {0, csUcs2Le},         {1200, csUcs2Le},       {1201, csUcs2},
      {437, csIso8859_1},    {850, csIso8859_1},     {20127, csIso8859_1},
      {28591, csIso8859_1},  {708, csIso8859_6},     {28596, csIso8859_6},
      {852, csCp852},        {866, csCp866},         {874, csCp874},
      {895, csCp895},        {932, csCp932},         {936, csCp936},
      {949, csCp949},        {950, csCp950},         {1250, csWindows1250},
      {1251, csWindows1251}, {1258, csWindows1258},  {1361, csJohab},
      {10000, csMacRoman},   {10029, csMacCentralEurope}, {10079, csMacIceland},
      {10081, csMacTurkish}, {10082, csMacCroatian}, {12000, csUcs4Le},
      {12001, csUcs4},       {20866, csKoi8R},       {21866, csKoi8U},
      {20932, csJisX0208},   {20936, csEucCn},       {51936, csEucCn},
      {28597, csIso8859_7},  {28598, csIso8859_8},   {38598, csIso8859_8},
      {28605, csIso8859_15}, {50220, csIso2022Jp},   {50225, csIso2022Kr},
      {50229, csIso2022CnExt}, {51932, csEucJp},     {52936, csHz},
      {54936, csGb18030},    {65000, csUtf7},        {65001, csUtf8},
      // Unlisted numbers, 1252 among them, give Windows-1252.
      {1252, csWindows1252}, {28603, csWindows1252}, {1, csWindows1252},
      {-1, csWindows1252},   {65002, csWindows1252}, {1000000, csWindows1252},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CodePageToCharset(c.CodePage), c.Code) << "code page " << c.CodePage;
}

// ---- SystemCharset ------------------------------------------------------------------------

// Switches the process locale and puts it back afterwards, with LOCPATH.
class SystemCharsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the text setlocale returns may be overwritten by the next call to
    // it.
    Saved_ = current ? current : "C";
    const char* locpath = std::getenv("LOCPATH");
    // Kept apart from the value, because a LOCPATH that is set but empty is not the same as one
    // that is not set.
    HadLocpath_ = locpath != nullptr;
    if (HadLocpath_) SavedLocpath_ = locpath;
  }
  void TearDown() override {
    std::setlocale(LC_ALL, Saved_.c_str());
    if (HadLocpath_)
      setenv("LOCPATH", SavedLocpath_.c_str(), 1);
    else
      unsetenv("LOCPATH");
    // The folder name is set only after mkdtemp has succeeded, so a test that built no locales
    // deletes nothing. The overload with an error code keeps a failed removal from throwing out of
    // TearDown.
    if (!LocaleDir_.empty()) {
      std::error_code error;
      std::filesystem::remove_all(LocaleDir_, error);
    }
  }

  // Few machines have locales in legacy charsets installed, so they are compiled into a
  // temporary folder that LOCPATH points at.
  bool BuildRussianLocales() {
    // Returns true only if both locales can really be selected, and then leaves CP1251 active, so
    // a test has to choose its own locale afterwards. On failure the test skips, and TearDown
    // still puts back the locale and LOCPATH.
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) return false;
    // mkdtemp needs the six X at the end and replaces them in place, so the string must be
    // writable.
    std::string pattern = (base / "charnames-locales-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    // Stored before the locales are compiled, so that TearDown removes the folder even if that
    // fails.
    LocaleDir_ = pattern;
    for (const char* charset : {"KOI8-R", "CP1251"}) {
      // The output folder is named exactly as the locale is requested later, for example
      // ru_RU.KOI8-R. The quotes keep a temporary path with spaces in one piece for the shell.
      const std::string command = std::string("localedef -i ru_RU -f ") + charset + " '" +
                                  LocaleDir_ + "/ru_RU." + charset + "' >/dev/null 2>&1";
      // The exit status does not decide anything; whether a locale is usable is settled by the two
      // Use calls below.
      [[maybe_unused]] const int status = std::system(command.c_str());
    }
    // Has to be set before the first Use call, because setlocale searches this folder when it
    // loads the locale.
    setenv("LOCPATH", LocaleDir_.c_str(), 1);
    return Use("ru_RU.KOI8-R") && Use("ru_RU.CP1251");
  }

  // If the locale is not available, setlocale returns null and leaves the current one in place.
  static bool Use(const char* locale) { return std::setlocale(LC_ALL, locale) != nullptr; }

  std::string Saved_;
  std::string SavedLocpath_;
  bool HadLocpath_ = false;
  // Empty as long as no temporary folder exists, which is how TearDown knows whether there is one
  // to remove.
  std::string LocaleDir_;
};

// By name, ASCII maps to csIso8859_1, so looking up the codeset of this locale like any other
// would give Latin-1. UTF-8 is expected as a case of its own.
TEST_F(SystemCharsetTest, PlainAsciiLocaleStandsForUtf8) {
  ASSERT_TRUE(Use("C"));
  EXPECT_EQ(SystemCharset(), csUtf8) << "codeset " << nl_langinfo(CODESET);
  ASSERT_TRUE(Use("POSIX"));
  EXPECT_EQ(SystemCharset(), csUtf8) << "codeset " << nl_langinfo(CODESET);
}

TEST_F(SystemCharsetTest, Utf8Locale) {
  // Skipped and not failed, since the locale depends on what the machine has installed.
  if (!Use("C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale on this machine";
  EXPECT_EQ(SystemCharset(), csUtf8);
}

// Goes from one legacy charset through C to another, all in one process: a result remembered from
// the first call would fail at the second check.
TEST_F(SystemCharsetTest, FollowsTheCurrentLocaleOnEveryCall) {
  if (!BuildRussianLocales())
    GTEST_SKIP() << "could not build ru_RU locales in KOI8-R and CP1251 with localedef";
  ASSERT_TRUE(Use("ru_RU.KOI8-R"));
  EXPECT_EQ(SystemCharset(), csKoi8R);
  ASSERT_TRUE(Use("C"));
  EXPECT_EQ(SystemCharset(), csUtf8);
  ASSERT_TRUE(Use("ru_RU.CP1251"));
  EXPECT_EQ(SystemCharset(), csWindows1251);
}
