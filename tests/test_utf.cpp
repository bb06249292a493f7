#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "charset/korvelchar.h"
#include "hexbytes.h"

using namespace korvel;

namespace {

// UCS-2 big-endian units of an ASCII text.
std::string U2(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

std::string Unit2(unsigned v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string Unit4(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

struct Case {
  std::string input;
  std::string expected;
};

}  // namespace

TEST(Utf8, DecodesLenientlyIntoUcs4) {
  const Case cases[] = {
      {"", ""},
      {H("41"), H("00000041")},
      {H("00"), H("00000000")},
      {H("C3 A9"), H("000000E9")},
      {H("E2 82 AC"), H("000020AC")},
      {H("F0 9F 98 80"), H("0001F600")},
      {H("ED A0 80"), H("0000D800")},                   // a surrogate is just a value
      {H("C0 80"), H("00000000")},                      // overlong
      {H("E0 81 81"), H("00000041")},                   // overlong 'A'
      {H("E2 82"), H("00000082")},                      // cut short by the end
      {H("C3 41"), H("00000003 00000041")},             // cut short; next byte read again
      {H("80"), H("00000000")},                         // stray continuation
      {H("80 BF 41"), H("0000003F 00000041")},          // stray ones join
      {H("C3 A9 A9"), H("00003A69")},                   // the lead's count plays no part
      {H("FE 41 FF"), H("00000000 00000041 00000000")},
      {H("F8 88 80 80 80"), H("00200000")},             // five-byte form
      {H("FC 84 80 80 80 80"), H("04000000")},          // six-byte forms
      {H("FD 84 80 80 80 80"), H("44000000")},
      {H("FD BF BF BF BF BF BF"), H("FFFFFFFF")},       // 37 bits, kept in 32
      {H("61 C3 A9 E2 82 AC 62"), H("00000061 000000E9 000020AC 00000062")},
  };
  for (const Case& c : cases) EXPECT_EQ(Ucs4FromUtf8(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(Utf8, EncodesUcs4Units) {
  const Case cases[] = {
      {"", ""},
      {H("00000041"), H("41")},
      {H("00000000"), H("00")},
      {H("0000007F"), H("7F")},
      {H("000000E9"), H("C3 A9")},
      {H("00000080"), H("C2 80")},
      {H("000007FF"), H("DF BF")},
      {H("00000800"), H("E0 A0 80")},
      {H("000020AC"), H("E2 82 AC")},
      {H("0000D800"), H("ED A0 80")},
      {H("0000FFFF"), H("EF BF BF")},
      {H("00000061 000000E9 000020AC"), H("61 C3 A9 E2 82 AC")},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8FromUcs4(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(Utf8, EveryUcs2ValueTakesTheStandardFormAndComesBack) {
  std::string units;
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) units += Unit4(v);
  const std::string utf8 = Utf8FromUcs4(units);
  // 128 one-byte, 1920 two-byte and 63488 three-byte forms.
  EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 63488u * 3);
  EXPECT_EQ(Ucs4FromUtf8(utf8), units);

  for (std::uint32_t v : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu}) {
    const std::string one = Utf8FromUcs4(Unit4(v));
    const std::size_t expected = v < 0x80 ? 1 : v < 0x800 ? 2 : 3;
    EXPECT_EQ(one.size(), expected) << std::hex << v;
  }
}

TEST(Utf7, DecodesStandardRuns) {
  const Case cases[] = {
      {"", ""},
      {"Hi Mom -+Jjo--!", U2("Hi Mom -") + Unit2(0x263A) + U2("-!")},
      {"A+ImIDkQ.", U2("A") + Unit2(0x2262) + Unit2(0x0391) + U2(".")},
      {"+AA-x", U2("+AAx")},                       // odd byte count: plain text, "-" lost
      {"+AAA-", Unit2(0)},
      {"+-", U2("+")},
      {"+", U2("+")},                               // shift at the very end
      {"+=x", U2("+=x")},                           // "=" never belongs to a run
      {"+AOk=x", Unit2(0xE9) + U2("=x")},          // ends the run, read again
      {"+AOk", Unit2(0xE9)},                        // the end of the text ends the run
      {"+AOk--", Unit2(0xE9) + U2("-")},
      {"+AOk.+AOk-", Unit2(0xE9) + U2(".") + Unit2(0xE9)},
      {"+2D3eAA-", Unit2(0xD83D) + Unit2(0xDE00)}, // surrogates pass through as units
      {"+,,8-", U2("+,,8-")},                       // "," is not in the standard alphabet
      {"a\xE9", U2("a") + Unit2(0xE9)},             // 8-bit bytes become U+0080..U+00FF
      {"&AOk-", U2("&AOk-")},                       // "&" is no shift here
  };
  for (const Case& c : cases) EXPECT_EQ(Ucs2FromUtf7(c.input, false), c.expected) << c.input;
}

TEST(Utf7, DecodesModifiedRuns) {
  const Case cases[] = {
      {"&AOk-", Unit2(0xE9)},
      {"+AOk-", U2("+AOk-")},
      {"&-", U2("&")},
      {"&,,8-", Unit2(0xFFFF)},                     // "," stands for "/"
      {"&//8-", U2("&//8-")},                       // "/" is not in the modified alphabet
      {"&AA-x", U2("&AAx")},
      {"a&ZeVnLIqe-b", U2("a") + Unit2(0x65E5) + Unit2(0x672C) + Unit2(0x8A9E) + U2("b")},
  };
  for (const Case& c : cases) EXPECT_EQ(Ucs2FromUtf7(c.input, true), c.expected) << c.input;
}

TEST(Utf7, EncodesUnits) {
  struct EncodeCase {
    std::string units;
    std::string standard;
    std::string modified;
  };
  const EncodeCase cases[] = {
      {"", "", ""},
      {U2("A") + Unit2(0x20AC) + U2("B"), "A+IKw-B", "A&IKw-B"},
      {U2("+"), "+-", "+"},
      {U2("&"), "&", "&-"},
      {Unit2(0xE9) + Unit2(0xE9), "+AOkA6Q-", "&AOkA6Q-"},
      {Unit2(0xE9), "+AOk-", "&AOk-"},              // "-" also at the end of the text
      {Unit2(0xE9) + U2("-"), "+AOk--", "&AOk--"},
      {Unit2(0xFFFF) + Unit2(0xFFFF) + Unit2(0xFFFF), "+////////-", "&,,,,,,,,-"},
      {U2("a\r\n\t") + Unit2(0), std::string("a\r\n\t\0", 5), std::string("a\r\n\t\0", 5)},
      {U2("x") + Unit2(0x0080) + U2("y") + Unit2(0x00FF), "x+AIA-y+AP8-", "x&AIA-y&AP8-"},
      {U2("ab") + "\x20", "ab", "ab"},              // a trailing odd byte is no unit
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(Utf7FromUcs2(c.units, false), c.standard) << c.standard;
    EXPECT_EQ(Utf7FromUcs2(c.units, true), c.modified) << c.modified;
  }
}

TEST(Utf7, EveryUnitSurvivesEncodeAndDecode) {
  // Runs of one to five non-ASCII units between ASCII separators that include both
  // shift characters and "-", over every value from U+0080 to U+FFFF.
  const char separators[] = {'+', '&', '-', 'a', '=', '/', ','};
  std::string units;
  std::uint32_t v = 0x80;
  for (int n = 0; v <= 0xFFFF; ++n) {
    for (int k = 0; k <= n % 5 && v <= 0xFFFF; ++k) units += Unit2(v++);
    units += Unit2(static_cast<unsigned char>(separators[n % 7]));
  }
  for (bool modified : {false, true}) {
    EXPECT_EQ(Ucs2FromUtf7(Utf7FromUcs2(units, modified), modified), units) << modified;
  }
}
