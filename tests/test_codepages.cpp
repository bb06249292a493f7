// Byte-to-Unicode tables of the single-byte charsets.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "charset/korvelchar.h"

using namespace korvel;

namespace {

// The tables store U+FFFD for a byte without a character, so comparing an entry with this value is
// how these tests recognise an undefined byte.
constexpr std::uint16_t kUndefined = 0xFFFD;

// One row per charset. Undefined drives the exact check of the gaps, and LibcName selects the
// converter that the whole upper half is compared with.
struct TTableCase {
  TCharsetCode Code;
  const char* Label;
  // Bytes left undefined, as inclusive ranges.
  std::vector<std::pair<int, int>> Undefined;
  // The C library's name for the same published mapping; null when it has none.
  const char* LibcName;
};

// The list is built on the first call and then shared, so the references the tests take while
// looping stay valid. A row added or removed here also has to change the count of 25 asserted in
// the first test.
const std::vector<TTableCase>& TableCases() {
  static const std::vector<TTableCase> cases = {
      {csIso8859_1, "ISO-8859-1", {}, "ISO-8859-1"},
      {csIso8859_2, "ISO-8859-2", {}, "ISO-8859-2"},
      {csIso8859_3, "ISO-8859-3",
       {{0xA5, 0xA5}, {0xAE, 0xAE}, {0xBE, 0xBE}, {0xC3, 0xC3}, {0xD0, 0xD0}, {0xE3, 0xE3},
        {0xF0, 0xF0}},
       "ISO-8859-3"},
      {csIso8859_4, "ISO-8859-4", {}, "ISO-8859-4"},
      {csIso8859_5, "ISO-8859-5", {}, "ISO-8859-5"},
      {csIso8859_6, "ISO-8859-6",
       {{0xA1, 0xA3}, {0xA5, 0xAB}, {0xAE, 0xBA}, {0xBC, 0xBE}, {0xC0, 0xC0}, {0xDB, 0xDF},
        {0xF3, 0xFF}},
       "ISO-8859-6"},
      {csIso8859_7, "ISO-8859-7",
       {{0xA4, 0xA5}, {0xAA, 0xAA}, {0xAE, 0xAE}, {0xD2, 0xD2}, {0xFF, 0xFF}}, "ISO-8859-7"},
      {csIso8859_8, "ISO-8859-8", {{0xA1, 0xA1}, {0xBF, 0xDE}, {0xFB, 0xFC}, {0xFF, 0xFF}},
       "ISO-8859-8"},
      {csIso8859_9, "ISO-8859-9", {}, "ISO-8859-9"},
      {csIso8859_10, "ISO-8859-10", {}, "ISO-8859-10"},
      {csIso8859_13, "ISO-8859-13", {}, "ISO-8859-13"},
      {csIso8859_14, "ISO-8859-14", {}, "ISO-8859-14"},
      {csIso8859_15, "ISO-8859-15", {}, "ISO-8859-15"},
      {csWindows1250, "Windows-1250",
       {{0x81, 0x81}, {0x83, 0x83}, {0x88, 0x88}, {0x90, 0x90}, {0x98, 0x98}}, "CP1250"},
      {csWindows1251, "Windows-1251", {{0x98, 0x98}}, "CP1251"},
      {csWindows1252, "Windows-1252",
       {{0x81, 0x81}, {0x8D, 0x8D}, {0x8F, 0x90}, {0x9D, 0x9D}}, "CP1252"},
      {csWindows1253, "Windows-1253",
       {{0x81, 0x81}, {0x88, 0x88}, {0x8A, 0x8A}, {0x8C, 0x90}, {0x98, 0x98}, {0x9A, 0x9A},
        {0x9C, 0x9F}, {0xAA, 0xAA}, {0xD2, 0xD2}, {0xFF, 0xFF}},
       "CP1253"},
      {csWindows1254, "Windows-1254", {{0x81, 0x81}, {0x8D, 0x90}, {0x9D, 0x9E}}, "CP1254"},
      {csWindows1255, "Windows-1255",
       {{0x81, 0x81}, {0x8A, 0x8A}, {0x8C, 0x90}, {0x9A, 0x9A}, {0x9C, 0x9F}, {0xCA, 0xCA},
        {0xD9, 0xDF}, {0xFB, 0xFC}, {0xFF, 0xFF}},
       "CP1255"},
      {csWindows1256, "Windows-1256", {}, "CP1256"},
      {csWindows1257, "Windows-1257",
       {{0x81, 0x81}, {0x83, 0x83}, {0x88, 0x88}, {0x8A, 0x8A}, {0x8C, 0x8C}, {0x90, 0x90},
        {0x98, 0x98}, {0x9A, 0x9A}, {0x9C, 0x9C}, {0x9F, 0x9F}, {0xA1, 0xA1}, {0xA5, 0xA5}},
       "CP1257"},
      {csWindows1258, "Windows-1258",
       {{0x81, 0x81}, {0x8A, 0x8A}, {0x8D, 0x90}, {0x9A, 0x9A}, {0x9D, 0x9E}}, "CP1258"},
      {csKoi8R, "KOI8-R", {}, "KOI8-R"},
      {csCp895, "Kamenicky", {}, nullptr},
      {csCp852, "CP852", {}, "CP852"},
  };
  return cases;
}

// Both ends of a range belong to it. An empty list matches no byte, so a charset listed with {}
// must define all of 0x80 to 0xFF.
bool InRanges(int byte, const std::vector<std::pair<int, int>>& ranges) {
  for (const auto& [low, high] : ranges)
    if (byte >= low && byte <= high) return true;
  return false;
}

// Ends are inclusive, hence the + 1: the Windows-1252 list gives 1 + 1 + 2 + 1 = 5. Overlapping
// ranges are counted twice, which the first test relies on to notice them.
int CountInRanges(const std::vector<std::pair<int, int>>& ranges) {
  int count = 0;
  for (const auto& [low, high] : ranges) count += high - low + 1;
  return count;
}

// The table covers only the upper half, so byte must lie in 0x80 to 0xFF: 0x80 reads entry 0 and
// 0xFF reads entry 127. A lower byte would give a negative index.
std::uint16_t Decode(TCharsetCode code, int byte) { return CodePageTable(code)[byte - 0x80]; }

// The first byte from 0x80 that gives value, as the encoder searches; nullopt if none.
std::optional<int> FirstByteOf(TCharsetCode code, std::uint16_t value) {
  // The scan has to go upwards, because U+FFFD can stand at several bytes: in Windows-1250 it is
  // at 0x81, 0x83 and others, and the answer must be 0x81.
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    if (Decode(code, byte) == value) return byte;
  return std::nullopt;
}

// One byte through the C library's converter; nullopt when it has no character for it.
class TLibcDecoder {
 public:
  // iconv_open takes the target first, then the source. UCS-2BE fixes the result at two bytes per
  // character, high byte first, whatever the machine's own byte order. An unknown name does not
  // throw; it leaves the error handle that Ok() tests for.
  explicit TLibcDecoder(const char* name) : Handle_(iconv_open("UCS-2BE", name)) {}
  ~TLibcDecoder() {
    // After a failed open there is no descriptor to release, and the error value must not be
    // passed to iconv_close.
    if (Ok()) iconv_close(Handle_);
  }
  // The object owns its descriptor; a copy would close the same one a second time.
  TLibcDecoder(const TLibcDecoder&) = delete;
  TLibcDecoder& operator=(const TLibcDecoder&) = delete;
  bool Ok() const { return Handle_ != reinterpret_cast<iconv_t>(-1); }

  // Call this only when Ok() is true. Each call is independent of the one before, so bytes can be
  // asked for in any order.
  std::optional<std::uint16_t> Decode(int byte) {
    char in[1] = {static_cast<char>(byte)};
    // There is room for two UCS-2 units, so a byte that yields more than one character shows up as
    // a length other than 2 instead of as a full buffer.
    unsigned char out[4] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    // A call without buffers puts the descriptor back into its initial state, so that nothing left
    // over from an earlier byte, such as one that failed, leaks into this result.
    iconv(Handle_, nullptr, nullptr, nullptr, nullptr);
    constexpr auto kFailed = static_cast<std::size_t>(-1);
    // Windows-1255 and 1258 hold a base letter back for a combining mark: flush it out.
    if (iconv(Handle_, &inPtr, &inLeft, &outPtr, &outLeft) == kFailed ||
        iconv(Handle_, nullptr, nullptr, &outPtr, &outLeft) == kFailed ||
        sizeof out - outLeft != 2)
      return std::nullopt;
    // The high byte comes first: 0x20 and 0xAC give 0x20AC.
    return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
  }

 private:
  iconv_t Handle_;
};

}  // namespace

TEST(CodePageTables, UndefinedBytesAreExactlyTheListedOnes) {
  // Pins the number of rows, so that a charset dropped from the list cannot silently escape the
  // loops below.
  ASSERT_EQ(TableCases().size(), 25u);
  for (const TTableCase& c : TableCases()) {
    int undefined = 0;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const bool isUndefined = Decode(c.Code, byte) == kUndefined;
      undefined += isUndefined;
      // Checks both directions at once: a listed byte that has a character fails, and so does an
      // unlisted byte that has none.
      EXPECT_EQ(isUndefined, InRanges(byte, c.Undefined))
          << c.Label << " byte 0x" << std::hex << byte << " gives 0x" << Decode(c.Code, byte);
    }
    // Finds mistakes in the list itself that the check per byte cannot see: a range given twice,
    // overlapping another or reaching outside 0x80 to 0xFF makes the count larger than the number
    // of undefined entries.
    EXPECT_EQ(undefined, CountInRanges(c.Undefined)) << c.Label;
  }
}

TEST(CodePageTables, EveryDefinedCharacterIsAtOneByteAndAboveAscii) {
  for (const TTableCase& c : TableCases()) {
    // The set starts empty for each charset, since different charsets may well share characters;
    // only a repeat within one table is an error.
    std::set<std::uint16_t> seen;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const std::uint16_t value = Decode(c.Code, byte);
      EXPECT_GE(value, 0x80) << c.Label << " byte 0x" << std::hex << byte;
      // U+FFFD may repeat, so it has to be left out before the insertion that reports duplicates.
      if (value == kUndefined) continue;
      EXPECT_TRUE(seen.insert(value).second)
          << c.Label << ": U+" << std::hex << value << " again at byte 0x" << byte;
    }
  }
}

// The C library carries the same published mappings; only the edition choices differ.
TEST(CodePageTables, AgreeWithTheCLibraryMappings) {
  // ISO-8859-7 as before 2003: no euro sign, drachma sign or ypogegrammeni.
  const std::set<std::pair<TCharsetCode, int>> olderEdition = {
      {csIso8859_7, 0xA4}, {csIso8859_7, 0xA5}, {csIso8859_7, 0xAA}};
  // Counts the charsets actually compared, to tell a pass from a run in which no converter could
  // be opened.
  int compared = 0;
  for (const TTableCase& c : TableCases()) {
    if (c.LibcName == nullptr) continue;
    TLibcDecoder libc(c.LibcName);
    // A C library may lack some of these converters; such a charset is passed over, not reported
    // as a failure.
    if (!libc.Ok()) continue;
    ++compared;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      // A byte the C library rejects becomes U+FFFD, the same value our tables use, so the gaps
      // are compared along with the characters.
      std::uint16_t expected = libc.Decode(byte).value_or(kUndefined);
      if (olderEdition.count({c.Code, byte})) {
        // For the three excepted bytes the C library must have a character while our table has
        // none. If it has none either, the exception is no longer needed and this check says so.
        EXPECT_NE(expected, kUndefined) << c.Label << " in the C library is the 2003 edition";
        expected = kUndefined;
      }
      EXPECT_EQ(Decode(c.Code, byte), expected) << c.Label << " byte 0x" << std::hex << byte;
    }
  }
  // Reached with a count of zero only if every named converter failed to open; the test then
  // reports a skip, since it has compared nothing.
  if (compared == 0) GTEST_SKIP() << "the C library's iconv has no single-byte converters here";
}

TEST(CodePageTables, KamenickyTable) {
  // The 48 entries cover 0x80 to 0xAF, eight to a row, and are written out because the row for
  // this charset has no C library name to compare with.
  const std::uint16_t low[48] = {
      0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D,  // 0x80
      0x011B, 0x011A, 0x0139, 0x00CD, 0x013E, 0x013A, 0x00C4, 0x00C1,  // 0x88
      0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,  // 0x90
      0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165,  // 0x98
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0148, 0x0147, 0x016E, 0x00D4,  // 0xA0
      0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB,  // 0xA8
  };
  for (int byte = 0x80; byte <= 0xAF; ++byte)
    EXPECT_EQ(Decode(csCp895, byte), low[byte - 0x80]) << "byte 0x" << std::hex << byte;

  // From 0xB0 on: code page 437 except six bytes.
  const std::pair<int, std::uint16_t> changed[] = {{0xE1, 0x03B2}, {0xE6, 0x03BC},
                                                   {0xED, 0x2205}, {0xF8, 0x2218},
                                                   {0xF9, 0x00B7}, {0xFA, 0x2219}};
  // These six are checked before CP437 is opened, so they are tested even where the rest of the
  // test is skipped.
  for (const auto& [byte, value] : changed)
    EXPECT_EQ(Decode(csCp895, byte), value) << "byte 0x" << std::hex << byte;

  TLibcDecoder cp437("CP437");
  if (!cp437.Ok()) GTEST_SKIP() << "the C library's iconv has no CP437 to compare with";
  for (int byte = 0xB0; byte <= 0xFF; ++byte) {
    bool isChanged = false;
    for (const auto& change : changed) isChanged |= change.first == byte;
    // The six bytes already checked differ from CP437 on purpose; the other 74 of the 80 bytes
    // from 0xB0 must agree with it.
    if (isChanged) continue;
    // A byte CP437 could not convert would become 0 here, not U+FFFD, so an undefined entry in our
    // table cannot pass as a match.
    EXPECT_EQ(Decode(csCp895, byte), cp437.Decode(byte).value_or(0))
        << "byte 0x" << std::hex << byte;
  }
}

// Literal values that need no iconv, so these entries are checked on any machine, including the
// three ISO-8859-7 bytes where the C library's edition may differ.
TEST(CodePageTables, SampleValues) {
  struct {
    TCharsetCode Code;
    int Byte;
    std::uint16_t Value;
  } const cases[] = {
      {csIso8859_1, 0x80, 0x0080},   {csIso8859_1, 0x9F, 0x009F},
      {csIso8859_1, 0xFF, 0x00FF},   {csWindows1252, 0x80, 0x20AC},
      {csWindows1251, 0x81, 0x0403}, {csWindows1251, 0x98, kUndefined},
      {csWindows1251, 0xC0, 0x0410}, {csIso8859_7, 0xA1, 0x2018},
      {csIso8859_7, 0xA2, 0x2019},   {csIso8859_7, 0xAF, 0x2015},
      {csIso8859_7, 0xA4, kUndefined}, {csIso8859_7, 0xA5, kUndefined},
      {csIso8859_7, 0xAA, kUndefined}, {csIso8859_8, 0xDF, 0x2017},
      {csIso8859_8, 0xFD, 0x200E},   {csIso8859_8, 0xFE, 0x200F},
      {csIso8859_9, 0xDD, 0x0130},   {csIso8859_9, 0xA1, 0x00A1},
      {csKoi8R, 0x80, 0x2500},       {csKoi8R, 0x9A, 0x00A0},
      {csKoi8R, 0xE1, 0x0410},       {csCp895, 0x80, 0x010C},
      {csCp895, 0xE1, 0x03B2},       {csCp852, 0x80, 0x00C7},
      {csIso8859_15, 0xA4, 0x20AC},  {csIso8859_2, 0xA1, 0x0104},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Decode(c.Code, c.Byte), c.Value)
        << CharsetToName(c.Code) << " byte 0x" << std::hex << c.Byte;
}

TEST(CodePageTables, Iso8859_9DiffersFromLatin1AtSixBytesOnly) {
  const std::pair<int, std::uint16_t> turkish[] = {{0xD0, 0x011E}, {0xDD, 0x0130},
                                                   {0xDE, 0x015E}, {0xF0, 0x011F},
                                                   {0xFD, 0x0131}, {0xFE, 0x015F}};
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    // ISO-8859-1 gives each byte the character of the same number, so the byte itself is the
    // expected value unless the list replaces it: 0xDC stays U+00DC, while 0xDD becomes U+0130.
    std::uint16_t expected = static_cast<std::uint16_t>(byte);
    for (const auto& [b, v] : turkish)
      if (b == byte) expected = v;
    EXPECT_EQ(Decode(csIso8859_9, byte), expected) << "byte 0x" << std::hex << byte;
  }
}

// The encoder takes the first byte whose entry equals the character.
TEST(CodePageTables, FirstByteOfACharacter) {
  // An empty Byte means the charset has no place for the character. The euro sign shows the
  // spread: 0x80 in most Windows tables here, 0x88 in Windows-1251, 0xA4 in ISO-8859-15 and
  // nowhere in this ISO-8859-7 table.
  struct {
    TCharsetCode Code;
    std::uint16_t Value;
    std::optional<int> Byte;
  } const cases[] = {
      {csWindows1250, 0x20AC, 0x80}, {csWindows1251, 0x20AC, 0x88},
      {csWindows1252, 0x20AC, 0x80}, {csWindows1253, 0x20AC, 0x80},
      {csWindows1254, 0x20AC, 0x80}, {csWindows1255, 0x20AC, 0x80},
      {csWindows1256, 0x20AC, 0x80}, {csWindows1257, 0x20AC, 0x80},
      {csWindows1258, 0x20AC, 0x80}, {csIso8859_15, 0x20AC, 0xA4},
      {csIso8859_1, 0x20AC, std::nullopt}, {csIso8859_7, 0x20AC, std::nullopt},
      {csKoi8R, 0x20AC, std::nullopt},     {csCp852, 0x20AC, std::nullopt},
      {csWindows1251, 0x0410, 0xC0},       {csKoi8R, 0x0410, 0xE1},
      {csWindows1252, 0x00E9, 0xE9},       {csWindows1251, 0x00E9, std::nullopt},
      // U+FFFD lands on the first undefined byte, where there is one.
      {csWindows1250, kUndefined, 0x81},   {csWindows1251, kUndefined, 0x98},
      {csIso8859_3, kUndefined, 0xA5},     {csIso8859_2, kUndefined, std::nullopt},
      {csCp895, kUndefined, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FirstByteOf(c.Code, c.Value), c.Byte)
        << CharsetToName(c.Code) << " U+" << std::hex << c.Value;
}

TEST(CodePageTables, MembersWithoutATableGetTheLatin1Table) {
  const TCodePageTable& latin1 = CodePageTable(csIso8859_1);
  // Establishes first that the fallback table maps each byte to its own number, since the checks
  // below only compare with it by address.
  for (int byte = 0x80; byte <= 0xFF; ++byte) EXPECT_EQ(latin1[byte - 0x80], byte);

  // Goes through the whole enumeration by number. The expected set below includes the span from
  // csIso8859_2 to csCp852, so it depends on the order of the members: one without a table placed
  // inside that span would fail here.
  for (int ordinal = 0; ordinal < CharsetCount; ++ordinal) {
    const auto code = static_cast<TCharsetCode>(ordinal);
    // The Mac tables and JIS X 0201 stand in for a converter that lacks them.
    const bool ownTable = (ordinal >= csIso8859_2 && ordinal <= csCp852) ||
                          code == csMacIceland || code == csMacCroatian ||
                          code == csMacRomania || code == csMacGreek || code == csMacTurkish ||
                          code == csMacArabic || code == csJisX0201;
    // Compares addresses, not contents: a charset without its own table must get the very same
    // ISO-8859-1 object, and one with its own table must not.
    EXPECT_EQ(&CodePageTable(code) == &latin1, !ownTable) << CharsetToName(code);
    EXPECT_EQ(HasCodePageTable(code), ownTable || code == csIso8859_1) << CharsetToName(code);
  }
  // Shows what the fallback means for a caller: byte 0xE9 reads as U+00E9 under CP866, although
  // that code page has a Cyrillic letter there.
  EXPECT_EQ(CodePageTable(csCp866)[0xE9 - 0x80], 0x00E9);
  EXPECT_EQ(CodePageTable(csBig5)[0xE9 - 0x80], 0x00E9);
  // A number cast to the enumeration must get the ISO-8859-1 table too, so the lookup may not
  // index by the code without checking it.
  EXPECT_EQ(&CodePageTable(static_cast<TCharsetCode>(200)), &latin1);
}
