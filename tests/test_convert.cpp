#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "charset/korvelchar.h"
#include "hexbytes.h"
#include "charset/korvelchar_detail.h"
#include "codec/korvelcode.h"
#include "charset/korvelicnv.h"

using namespace korvel;

namespace {

std::string Utf8Of(std::uint32_t v) {
  std::string out;
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
  return out;
}

const char* Name(TCharsetCode code) {
  static std::string names[CharsetCount];
  if (names[code].empty()) names[code] = CharsetToName(code);
  return names[code].c_str();
}

void UseBuiltInEngineOnly() { ConverterSetLibraries({"/nonexistent/libiconv.so"}); }

}  // namespace

// ---- code units ----------------------------------------------------------------------

TEST(CodeUnit, ReadTakesWidthBytesInEitherOrder) {
  struct Case {
    std::string s;
    std::size_t position;
    int width;
    bool littleEndian;
    std::vector<int> b;  // b1..b4
    std::size_t next;
  };
  const Case cases[] = {
      {H("AB"), 1, 1, false, {0xAB, 0, 0, 0}, 2},
      {H("AB CD"), 2, 1, true, {0xCD, 0, 0, 0}, 3},
      {H("12 34"), 1, 2, false, {0x34, 0x12, 0, 0}, 3},
      {H("12 34"), 1, 2, true, {0x12, 0x34, 0, 0}, 3},
      {H("00 41 00 42"), 3, 2, false, {0x42, 0x00, 0, 0}, 5},
      {H("12 34 56 78"), 1, 4, false, {0x78, 0x56, 0x34, 0x12}, 5},
      {H("12 34 56 78"), 1, 4, true, {0x12, 0x34, 0x56, 0x78}, 5},
      {H("12 34 56"), 3, 2, false, {0, 0, 0, 0}, 5},        // one byte short: all zero
      {H("12 34 56"), 1, 4, true, {0, 0, 0, 0}, 5},
      {"", 1, 2, false, {0, 0, 0, 0}, 3},
      {H("12"), 7, 1, false, {0, 0, 0, 0}, 8},              // beyond the end
  };
  for (const Case& c : cases) {
    std::size_t p = c.position;
    std::uint8_t b[4] = {9, 9, 9, 9};
    ReadCodeUnit(c.s, p, c.width, c.littleEndian, b);
    EXPECT_EQ(std::vector<int>(b, b + 4), c.b) << testing::PrintToString(c.s) << " @" << c.position;
    EXPECT_EQ(p, c.next);
  }
}

TEST(CodeUnit, WriteGivesWidthBytesInEitherOrder) {
  const std::uint8_t b[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(WriteCodeUnit(b, 1, false), H("01"));
  EXPECT_EQ(WriteCodeUnit(b, 1, true), H("01"));
  EXPECT_EQ(WriteCodeUnit(b, 2, false), H("02 01"));
  EXPECT_EQ(WriteCodeUnit(b, 2, true), H("01 02"));
  EXPECT_EQ(WriteCodeUnit(b, 4, false), H("04 03 02 01"));
  EXPECT_EQ(WriteCodeUnit(b, 4, true), H("01 02 03 04"));
}

// ---- the built-in stages -------------------------------------------------------------

TEST(BuiltInDecode, ReadsEachCharsetIntoUcs2BigEndian) {
  struct Case {
    TCharsetCode from;
    std::string text;
    std::string units;
  };
  const Case cases[] = {
      {csWindows1251, "", ""},
      {csUcs4, "", ""},
      {csUtf8, "", ""},
      {csWindows1251, H("41 C0 81"), H("0041 0410 0403")},
      {csWindows1251, H("98"), H("FFFD")},                   // undefined byte
      {csIso8859_1, H("80 9F FF"), H("0080 009F 00FF")},
      {csKoi8R, H("80 9A E1"), H("2500 00A0 0410")},
      {csCp895, H("E1 80"), H("03B2 010C")},
      {csCp866, H("E9"), H("00E9")},                         // no table of its own
      {csBig5, H("E9 41"), H("00E9 0041")},
      {csUtf16, H("00 41"), H("0000 0041")},                 // byte by byte
      {csUtf32Le, H("FF FE"), H("00FF 00FE")},
      // Byte-order marks, wherever they stand.
      {csUcs2, H("FF FE 41 00 42 00"), H("0041 0042")},
      {csUcs2, H("FE FF 00 41"), H("0041")},
      {csUcs2, H("00 41 FF FE 42 00"), H("0041 0042")},
      {csUcs2, H("00 41 FE FF 00 42"), H("0041 0042")},
      {csUcs2, H("FF FE 41 00 FF FE 42 00"), H("0041 0042")}, // FF FE reads FEFF once flipped
      {csUcs2, H("00 41 00"), H("0041 0000")},               // short unit: U+0000
      {csUcs2Le, H("41 00"), H("0041")},
      {csUcs2Le, H("FE FF 41 00"), H("4100")},
      {csUcs4, H("00 00 00 41"), H("0041")},
      {csUcs4, H("00 01 F6 00"), H("F600")},                 // upper bits lost
      {csUcs4, H("00 00 FF FE 41 00 00 00"), H("0041")},
      {csUcs4, H("FF FE 00 00 00 00 00 41"), H("0000 0041")}, // not a mark: upper half set
      {csUcs4, H("00 00 00"), H("0000")},
      {csUcs4Le, H("41 00 00 00 AC 20 00 00"), H("0041 20AC")},
      // UTF-8 goes by way of four-byte units, marks included.
      {csUtf8, H("C3 A9 E2 82 AC"), H("00E9 20AC")},
      {csUtf8, H("F0 9F 98 80"), H("F600")},
      {csUtf8, H("EF BB BF 41"), H("0041")},
      {csUtf8, H("41 EF BF BE 41 C3 A9"), H("0041 0000 0000")},
      {csUtf8, H("41 FF 42 C3"), H("0041 0000 0042 0003")},
      {csUtf8, H("ED A0 BD ED B8 80"), H("D83D DE00")},
      {csUtf7, "+AOk-x", H("00E9 0078")},
      {csUtf7Modified, "&AOk-+", H("00E9 002B")},
      {csUtf7, "+/v8-A", H("0041")},                        // a mark inside UTF-7
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeToUcs2Be(c.text, c.from), c.units)
        << Name(c.from) << " " << testing::PrintToString(c.text);
  }
}

TEST(BuiltInEncode, WritesUcs2BigEndianIntoEachCharset) {
  struct Case {
    TCharsetCode to;
    std::string units;
    std::string text;
  };
  const Case cases[] = {
      {csWindows1251, "", ""},
      {csUtf7, "", ""},
      {csUcs4Le, "", ""},
      {csKoi8R, H("0041 0410"), H("41 E1")},
      {csWindows1251, H("0041 0410"), H("41 C0")},
      {csIso8859_1, H("0041 0410"), "A_"},                    // not representable
      {csIso8859_1, H("0080 00FF"), H("80 FF")},
      {csWindows1252, H("0080"), "_"},
      {csIso8859_1, H("0041 00"), "A"},                       // odd byte ignored
      // The euro sign in the single-byte tables.
      {csWindows1250, H("20AC"), H("80")},
      {csWindows1251, H("20AC"), H("88")},
      {csWindows1258, H("20AC"), H("80")},
      {csIso8859_15, H("20AC"), H("A4")},
      {csIso8859_7, H("20AC"), "_"},
      {csKoi8R, H("20AC"), "_"},
      {csCp852, H("20AC"), "_"},
      // U+FFFD becomes the first undefined byte, where there is one.
      {csWindows1250, H("FFFD"), H("81")},
      {csWindows1251, H("FFFD"), H("98")},
      {csIso8859_3, H("FFFD"), H("A5")},
      {csWindows1256, H("FFFD"), "_"},
      {csCp895, H("03B2 00DF"), H("E1 5F")},
      {csCp866, H("00E9 0429"), H("E9 5F")},                  // ISO-8859-1 table
      {csUtf16, H("0041 20AC"), "A_"},
      // Fixed-width targets: no byte-order mark.
      {csUcs2, H("0041 20AC"), H("0041 20AC")},
      {csUcs2Le, H("0041 20AC"), H("4100 AC20")},
      {csUcs4, H("0041 20AC"), H("00000041 000020AC")},
      {csUcs4Le, H("0041 20AC"), H("41000000 AC200000")},
      {csUcs2, H("FEFF"), H("FEFF")},
      {csUtf8, H("0041 00E9 20AC D83D"), H("41 C3A9 E282AC EDA0BD")},
      {csUtf7, H("0041 20AC 0042"), "A+IKw-B"},
      {csUtf7Modified, H("0041 20AC 0042 0026"), "A&IKw-B&-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeFromUcs2Be(c.units, c.to), c.text)
        << Name(c.to) << " " << testing::PrintToString(c.units);
  }
}

TEST(BuiltInEncode, EveryDefinedByteOfEveryTableComesBack) {
  // The reverse lookup must give the first byte whose entry holds the character.
  for (int code = 0; code < CharsetCount; ++code) {
    const auto cs = static_cast<TCharsetCode>(code);
    if (cs == csUcs2 || cs == csUcs4 || cs == csUtf8 || cs == csUtf7 || cs == csUtf7Modified ||
        cs == csUcs2Le || cs == csUcs4Le)
      continue;
    const TCodePageTable& table = CodePageTable(cs);
    std::string units, expected;
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::uint16_t v = table[b - 0x80];
      units.push_back(static_cast<char>(v >> 8));
      units.push_back(static_cast<char>(v & 0xFF));
      // Mac Arabic's right-to-left forms of ASCII punctuation read as ASCII and so write
      // as ASCII.
      int first = v < 0x80 ? v : 0x80;
      while (first >= 0x80 && table[first - 0x80] != v) ++first;
      expected.push_back(static_cast<char>(first));
    }
    EXPECT_EQ(EncodeFromUcs2Be(units, cs), expected) << Name(cs);
  }
}

TEST(BuiltInEngine, Utf8TakesTheSamePathAsItsTransforms) {
  // The engine reads and writes UTF-8 as UCS-4 big-endian units would be read and written.
  std::string ucs2, ucs4;
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    ucs2 += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    ucs4 += {'\0', '\0', static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  }
  EXPECT_EQ(EncodeFromUcs2Be(ucs2, csUtf8), Utf8FromUcs4(ucs4));

  const std::string messy[] = {
      H("41 EF BB BF 42 EF BF BE 43 C3 A9 EF BF BE 44 F0 9F 98 80"),
      H("80 80 C3 FE FF E2 82 EF BF BE E2 82 AC 00 00 FE FF EF BF BE C3"),
      H("FD BF BF BF BF BF BF F8 88 80 80 80 EF BB BF EF BF BE EF BF BE"),
  };
  for (const std::string& text : messy) {
    EXPECT_EQ(DecodeToUcs2Be(text, csUtf8), DecodeToUcs2Be(Ucs4FromUtf8(text), csUcs4))
        << testing::PrintToString(text);
  }
}

// ---- the whole conversion, with the external converter and without it ----------------

class Convert : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ConverterSetLibraries({});
      if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
    } else {
      UseBuiltInEngineOnly();
    }
  }
  void TearDown() override { ConverterSetLibraries({}); }
  bool WithConverter() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Engine, Convert, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithConverter" : "BuiltIn";
                         });

TEST_P(Convert, EqualCharsetsGiveTheTextUnchanged) {
  const std::string junk = H("FF C3 00 80 2B");
  for (TCharsetCode cs : {csUtf8, csCp866, csUtf7, csUcs2, csBig5}) {
    EXPECT_EQ(ConvertCharset(junk, cs, cs), junk) << Name(cs);
  }
}

// Plain ASCII is handed back as it is between the members that keep it, without the
// engine: the stages must give the same.
TEST_P(Convert, AsciiStaysItselfBetweenMembersThatKeepIt) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (int f = 0; f < CharsetCount; ++f) {
    const auto from = static_cast<TCharsetCode>(f);
    if (!detail::KeepsAscii(from)) continue;
    for (int t = 0; t < CharsetCount; ++t) {
      const auto to = static_cast<TCharsetCode>(t);
      if (to == from || !detail::KeepsAscii(to)) continue;
      EXPECT_EQ(detail::ConvertCharsetByStages(ascii, from, to), ascii)
          << Name(from) << " -> " << Name(to);
      EXPECT_EQ(ConvertCharset(ascii, from, to), ascii) << Name(from) << " -> " << Name(to);
    }
  }
  // ASCII bytes that mean something else where ASCII is not kept, and a text with one
  // byte beyond ASCII, still go through the engine.
  EXPECT_EQ(ConvertCharset("1+AGE-", csUtf7, csUtf8), "1a");
  EXPECT_EQ(ConvertCharset("~{<:~}", csHz, csUtf8),
            detail::ConvertCharsetByStages("~{<:~}", csHz, csUtf8));
  EXPECT_EQ(ConvertCharset("caf\xE9", csWindows1252, csUtf8), "caf\xC3\xA9");
}

TEST_P(Convert, EmptyTextGivesEmptyText) {
  const TCharsetCode pairs[][2] = {{csUtf8, csWindows1251}, {csWindows1251, csUtf8},
                                   {csUcs2, csUtf7},        {csUtf7, csUcs4Le},
                                   {csKoi8R, csUtf16},      {csUtf7Modified, csIso8859_1}};
  for (const auto& p : pairs) {
    EXPECT_EQ(ConvertCharset("", p[0], p[1]), "") << Name(p[0]) << " -> " << Name(p[1]);
  }
}

TEST_P(Convert, SingleByteCharsetsGoToUtf8AndBack) {
  for (TCharsetCode cs : {csIso8859_1, csIso8859_2, csIso8859_5, csIso8859_7, csIso8859_15,
                          csWindows1250, csWindows1251, csWindows1252, csKoi8R, csCp852}) {
    const TCodePageTable& table = CodePageTable(cs);
    std::string text, utf8;
    for (int b = 0x01; b <= 0xFF; ++b) {
      const std::uint32_t v = b < 0x80 ? b : table[b - 0x80];
      if (v == 0xFFFD) continue;
      text.push_back(static_cast<char>(b));
      utf8 += Utf8Of(v);
    }
    EXPECT_EQ(ConvertCharset(text, cs, csUtf8), utf8) << Name(cs);
    EXPECT_EQ(ConvertCharset(utf8, csUtf8, cs), text) << Name(cs);
  }
}

TEST_P(Convert, ExamplesThatAgreeEitherWay) {
  struct Case {
    std::string text;
    TCharsetCode from, to;
    std::string result;
  };
  const Case cases[] = {
      {H("C0 E9 F2"), csWindows1251, csKoi8R, H("E1 CA D4")},
      {H("E1 CA D4"), csKoi8R, csWindows1251, H("C0 E9 F2")},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", csWindows1251, csUtf8, "Привет"},
      {"Привет", csUtf8, csIso8859_5, "\xBF\xE0\xD8\xD2\xD5\xE2"},
      {H("C3 A9"), csUtf8, csWindows1252, H("E9")},
      {H("E2 82 AC"), csUtf8, csWindows1252, H("80")},
      {H("E9"), csIso8859_1, csUtf8, H("C3 A9")},
      {H("80"), csIso8859_1, csUtf8, H("C2 80")},
      {H("EF BB BF 41"), csUtf8, csWindows1252, "A"},
      {H("41 00"), csUcs2Le, csUcs4, H("00 00 00 41")},
      {H("E1"), csCp895, csUtf8, H("CE B2")},
      {H("CE B2 C4 8C"), csUtf8, csCp895, H("E1 80")},
      // UTF-7 and its modified form, both directions.
      {"A\x80" "B", csWindows1252, csUtf7, "A+IKw-B"},
      {"+", csWindows1252, csUtf7, "+-"},
      {H("E9 E9"), csWindows1252, csUtf7, "+AOkA6Q-"},
      {"A\x80" "B", csWindows1252, csUtf7Modified, "A&IKw-B"},
      {"+", csWindows1252, csUtf7Modified, "+"},
      {"&", csWindows1252, csUtf7Modified, "&-"},
      {H("E9 E9"), csWindows1252, csUtf7Modified, "&AOkA6Q-"},
      {"Hi Mom -+Jjo--!", csUtf7, csUtf8, "Hi Mom -\xE2\x98\xBA-!"},
      {"A+ImIDkQ.", csUtf7, csUtf8, "A\xE2\x89\xA2\xCE\x91."},
      {"&AOk-", csUtf7Modified, csIso8859_1, H("E9")},
      {"+AOk-", csUtf7Modified, csIso8859_1, "+AOk-"},
      {"&ZeVnLIqe-", csUtf7Modified, csUtf8, "日本語"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertCharset(c.text, c.from, c.to), c.result)
        << Name(c.from) << " -> " << Name(c.to) << " " << testing::PrintToString(c.text);
  }
}

TEST_P(Convert, ExamplesThatDependOnTheConverter) {
  // Without the converter the built-in rules apply; with it, its own (here the ones that
  // GNU libiconv and the C library's iconv share).
  struct Case {
    std::string text;
    TCharsetCode from, to;
    std::string builtIn, converter;
  };
  const Case cases[] = {
      // Characters a target lacks: an underscore, or the converter's transliteration.
      {H("E2 82 AC"), csUtf8, csIso8859_1, "_", "EUR"},
      {H("F0 9F 98 80"), csUtf8, csWindows1252, "_", ""},
      // Invalid UTF-8: a replacement character either way, which the target spells as
      // it can.
      {"A\xFF" "B", csUtf8, csIso8859_1, "A_B", "A?B"},
      {"A\xC3", csUtf8, csIso8859_1, "A_", "A?"},
      // A byte-order mark of UTF-16 / UTF-32: bytes to the built-in engine.
      {H("FF FE 41 00"), csUtf16, csUtf8, H("C3 BF C3 BE 41 00"), "A"},
      {H("FF FE 00 00 41 00 00 00"), csUtf32, csIso8859_1, H("FF FE 00 00 41 00 00 00"), "A"},
      {H("41 00"), csUtf16Le, csIso8859_1, H("41 00"), "A"},
      {H("41 00 00 00 42 00 00 00"), csUtf32Le, csIso8859_1, H("41 00 00 00 42 00 00 00"), "AB"},
      // A mark of a fixed byte order: dropped by the built-in engine, a character to the
      // converter.
      {H("FF FE 41 00"), csUcs2Le, csUtf8, "A", H("EF BB BF 41")},
      {H("E9"), csCp866, csUtf8, H("C3 A9"), H("D1 89")},
      {H("81"), csWindows1250, csWindows1251, H("98"), "?"},
      {"A", csIso8859_1, csUtf16Le, "A", H("41 00")},
      {"A", csIso8859_1, csUtf32Le, "A", H("41 00 00 00")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertCharset(c.text, c.from, c.to), WithConverter() ? c.converter : c.builtIn)
        << Name(c.from) << " -> " << Name(c.to) << " " << testing::PrintToString(c.text);
  }
}

TEST_P(Convert, LargeTextRoundTrip) {
  std::string text;
  text.reserve(1 << 20);
  for (std::size_t i = 0; text.size() < (1u << 20); ++i) {
    const unsigned char b = static_cast<unsigned char>(0x20 + (i * 7919) % 0xE0);
    if (b != 0x98 && b != 0x7F) text.push_back(static_cast<char>(b));
    if (i % 61 == 60) text += "\r\n";
  }
  const std::string utf8 = ConvertCharset(text, csWindows1251, csUtf8);
  EXPECT_GT(utf8.size(), text.size());
  EXPECT_EQ(ConvertCharset(utf8, csUtf8, csWindows1251), text);
}

// ---- built-in rules that the converter would decide otherwise -------------------------

TEST(ConvertBuiltIn, FollowsItsOwnRules) {
  UseBuiltInEngineOnly();
  struct Case {
    std::string text;
    TCharsetCode from, to;
    std::string result;
  };
  const Case cases[] = {
      {H("E9"), csWindows1252, csWindows1251, "_"},
      {H("C0"), csWindows1251, csKoi8R, H("E1")},
      {H("81"), csWindows1250, csWindows1251, H("98")},       // U+FFFD travels
      {H("EF BF BE 41"), csUtf8, csWindows1252, H("00")},     // order flipped for the rest
      {H("ED A0 80 41"), csUtf8, csUtf16Le, "___A"},  // three ill-formed sequences
      {H("FF FE 41 00 42 00"), csUcs2, csIso8859_1, "AB"},
      {H("FE FF 00 41"), csUcs2, csIso8859_1, "A"},
      {H("00 41 00"), csUcs2, csIso8859_1, std::string("A\0", 2)},
      {H("00 41"), csUtf16, csUcs2, H("0000 0041")},
      {H("E9"), csBig5, csUtf8, H("C3 A9")},
      {"+AA-x", csUtf7, csIso8859_1, "+AAx"},
      {"+AAA-", csUtf7, csIso8859_1, std::string(1, '\0')},
      {"&AA-x", csUtf7Modified, csUtf7, "&AAx"},
      {"+IKw-", csUtf7, csUtf7Modified, "&IKw-"},
      {H("C3 A9"), csUtf8, csUcs4Le, H("E9 00 00 00")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertCharset(c.text, c.from, c.to), c.result)
        << Name(c.from) << " -> " << Name(c.to) << " " << testing::PrintToString(c.text);
  }
  ConverterSetLibraries({});
}

// ---- the fast path against the stages ----------------------------------------------------

namespace {

std::vector<TCharsetCode> TableCharsets() {
  std::vector<TCharsetCode> codes;
  for (int c = 0; c < CharsetCount; ++c)
    if (HasCodePageTable(static_cast<TCharsetCode>(c))) codes.push_back(static_cast<TCharsetCode>(c));
  return codes;
}

std::vector<std::pair<TCharsetCode, TCharsetCode>> FastPathPairs() {
  std::vector<std::pair<TCharsetCode, TCharsetCode>> pairs;
  const std::vector<TCharsetCode> tables = TableCharsets();
  for (TCharsetCode from : tables) {
    pairs.emplace_back(from, csUtf8);
    pairs.emplace_back(csUtf8, from);
    for (TCharsetCode to : tables)
      if (to != from) pairs.emplace_back(from, to);
  }
  return pairs;
}

// The characters a text in `from` can hold, one string each: every byte of a
// single-byte charset; for UTF-8 every character of the target's table, ASCII and a few
// that no table holds.
std::vector<std::string> Characters(TCharsetCode from, TCharsetCode to) {
  std::vector<std::string> characters;
  if (from != csUtf8) {
    for (int b = 0; b < 256; ++b) characters.emplace_back(1, static_cast<char>(b));
    return characters;
  }
  for (std::uint32_t v = 0; v < 0x80; ++v) characters.push_back(Utf8Of(v));
  for (std::uint16_t v : CodePageTable(to)) characters.push_back(Utf8Of(v));
  for (std::uint32_t v : {0x0100u, 0x20ACu, 0xFEFFu, 0xFFFEu, 0x4E2Du})
    characters.push_back(Utf8Of(v));
  return characters;
}

// The characters that the map answers for on their own.
std::vector<std::string> MappedCharacters(TCharsetCode from, TCharsetCode to) {
  std::vector<std::string> mapped;
  std::string out;
  for (const std::string& c : Characters(from, to))
    if (detail::ConvertCharsetByFastPath(c, from, to, out)) mapped.push_back(c);
  return mapped;
}

// Runs of ASCII of every length around the 16-byte blocks, between other characters.
std::string RandomText(std::mt19937& rng, const std::vector<std::string>& alphabet,
                       std::size_t length) {
  std::vector<std::string> ascii, other;
  for (const std::string& c : alphabet)
    (c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80 ? ascii : other).push_back(c);
  std::string text;
  while (text.size() < length) {
    const bool run = !ascii.empty() && (other.empty() || rng() % 3 == 0);
    const std::vector<std::string>& from = run ? ascii : other;
    if (from.empty()) break;
    const std::size_t count = run ? rng() % 40 : 1 + rng() % 6;
    for (std::size_t k = 0; k < count; ++k) text += from[rng() % from.size()];
  }
  return text;
}

// Every byte value, and the pieces of UTF-8 that its decoder treats leniently.
std::vector<std::string> AnyPieces() {
  std::vector<std::string> pieces;
  for (int b = 0; b < 256; ++b) pieces.emplace_back(1, static_cast<char>(b));
  for (const char* hex : {"C3 A9", "D0 96", "E2 82 AC", "F0 9F 98 80", "C0 80", "E0 80 C1",
                          "ED A0 80", "EF BB BF", "EF BF BE", "C3 A9 A9", "00", "E0 81 81",
                          "C1 81"})
    pieces.push_back(H(hex));
  return pieces;
}

}  // namespace

TEST_P(Convert, FastPathGivesWhatTheStagesGiveForEveryCharacter) {
  for (const auto& [from, to] : FastPathPairs()) {
    std::string all, out;
    for (const std::string& c : Characters(from, to)) {
      all += c;
      const std::string staged = detail::ConvertCharsetByStages(c, from, to);
      if (detail::ConvertCharsetByFastPath(c, from, to, out)) {
        EXPECT_EQ(out, staged) << Name(from) << " -> " << Name(to) << " "
                               << testing::PrintToString(c);
      }
      EXPECT_EQ(ConvertCharset(c, from, to), staged)
          << Name(from) << " -> " << Name(to) << " " << testing::PrintToString(c);
    }
    EXPECT_EQ(ConvertCharset(all, from, to), detail::ConvertCharsetByStages(all, from, to))
        << Name(from) << " -> " << Name(to);
  }
}

TEST_P(Convert, FastPathGivesWhatTheStagesGiveForRandomTexts) {
  std::mt19937 rng(20261217);
  const std::vector<std::string> any = AnyPieces();
  for (const auto& [from, to] : FastPathPairs()) {
    const std::vector<std::string> mapped = MappedCharacters(from, to);
    for (int round = 0; round < 12; ++round) {
      // Where the map does not apply to the pair at all, only the second check runs.
      if (!mapped.empty()) {
        const std::string text = RandomText(rng, mapped, 1 + rng() % 200);
        std::string out;
        ASSERT_TRUE(detail::ConvertCharsetByFastPath(text, from, to, out))
            << Name(from) << " -> " << Name(to) << " " << testing::PrintToString(text);
        EXPECT_EQ(out, detail::ConvertCharsetByStages(text, from, to))
            << Name(from) << " -> " << Name(to) << " " << testing::PrintToString(text);
      }
      // Anything at all: whichever path ConvertCharset takes, the same result.
      const std::string text = RandomText(rng, any, rng() % 100);
      EXPECT_EQ(ConvertCharset(text, from, to), detail::ConvertCharsetByStages(text, from, to))
          << Name(from) << " -> " << Name(to) << " " << testing::PrintToString(text);
    }
  }
}

TEST_P(Convert, FastPathAnswersForTheBytesThatCommonTextsHold) {
  // Every byte windows-1251 and KOI8-R define (and every one of ISO-8859-1) takes the map
  // to UTF-8, so big bodies in them do not fall back to the stages.
  for (TCharsetCode cs : {csWindows1251, csKoi8R, csIso8859_1, csWindows1252}) {
    const TCodePageTable& table = CodePageTable(cs);
    const std::vector<std::string> mapped = MappedCharacters(cs, csUtf8);
    const std::vector<std::string> back = MappedCharacters(csUtf8, cs);
    for (int b = 0; b < 256; ++b) {
      if (b >= 0x80 && table[b - 0x80] == 0xFFFD) continue;
      const std::string one(1, static_cast<char>(b));
      EXPECT_NE(std::find(mapped.begin(), mapped.end(), one), mapped.end())
          << Name(cs) << " byte " << b;
      const std::string utf8 = Utf8Of(b < 0x80 ? b : table[b - 0x80]);
      EXPECT_NE(std::find(back.begin(), back.end(), utf8), back.end())
          << Name(cs) << " from UTF-8 " << testing::PrintToString(utf8);
    }
  }
  std::string big;
  for (int i = 0; i < 70000; ++i) big += "<p>\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!</p>\r\n";
  std::string out;
  ASSERT_TRUE(detail::ConvertCharsetByFastPath(big, csWindows1251, csUtf8, out));
  EXPECT_EQ(out, detail::ConvertCharsetByStages(big, csWindows1251, csUtf8));
  EXPECT_EQ(ConvertCharset(big, csWindows1251, csUtf8), out);
  std::string back;
  ASSERT_TRUE(detail::ConvertCharsetByFastPath(out, csUtf8, csWindows1251, back));
  EXPECT_EQ(back, big);
}

TEST_P(Convert, FastPathGivesWhatTheStagesGiveForLongRunsOfLetters) {
  // Letters that become two bytes of UTF-8 fill whole blocks here, with ASCII between
  // them and now and then a byte that becomes one or three bytes, or none; with the
  // vector loop where the processor has it, and without.
  struct TRestoreSimd {
    ~TRestoreSimd() { LimitCodecSimd(TCodecSimd::Avx512); }
  } restore;
  std::mt19937 rng(1217);
  for (const TCodecSimd level : {TCodecSimd::Avx512, TCodecSimd::None}) {
    LimitCodecSimd(level);
    SCOPED_TRACE(static_cast<int>(level));
    for (TCharsetCode from : TableCharsets()) {
      std::vector<std::string> ascii, two, other;
      std::string out;
      for (const std::string& c : MappedCharacters(from, csUtf8)) {
        ASSERT_TRUE(detail::ConvertCharsetByFastPath(c, from, csUtf8, out));
        if (static_cast<unsigned char>(c[0]) < 0x80)
          ascii.push_back(c);
        else
          (out.size() == 2 ? two : other).push_back(c);
      }
      if (two.empty() || ascii.empty()) continue;
      for (int round = 0; round < 40; ++round) {
        const int rareEvery = round % 2 ? 300 : 30;
        const std::size_t length = rng() % 600;
        std::string text;
        while (text.size() < length) {
          const std::vector<std::string>& pick = rng() % rareEvery == 0 && !other.empty() ? other
                                                 : rng() % 4 == 0                         ? ascii
                                                                                          : two;
          text += pick[rng() % pick.size()];
        }
        const std::string staged = detail::ConvertCharsetByStages(text, from, csUtf8);
        ASSERT_TRUE(detail::ConvertCharsetByFastPath(text, from, csUtf8, out))
            << Name(from) << " " << testing::PrintToString(text);
        EXPECT_EQ(out, staged) << Name(from) << " " << testing::PrintToString(text);
        // A byte the map has no answer for, anywhere, leaves the whole text to the stages.
        for (int b = 0x80; b < 0x100 && !text.empty(); ++b) {
          const std::string one(1, static_cast<char>(b));
          if (detail::ConvertCharsetByFastPath(one, from, csUtf8, out)) continue;
          std::string broken = text;
          broken[rng() % broken.size()] = static_cast<char>(b);
          EXPECT_FALSE(detail::ConvertCharsetByFastPath(broken, from, csUtf8, out)) << Name(from);
          EXPECT_EQ(ConvertCharset(broken, from, csUtf8),
                    detail::ConvertCharsetByStages(broken, from, csUtf8))
              << Name(from);
          break;
        }
      }
    }
  }
}

TEST_P(Convert, FastPathLeavesNeighbourDependentTextsToTheStages) {
  // Bet followed by dagesh, and A followed by a combining grave: the converter composes
  // them into one character, so a byte's result depends on the next one.
  const struct {
    std::string text;
    TCharsetCode from;
  } cases[] = {{H("E1 CC"), csWindows1255}, {H("41 CC"), csWindows1258}};
  for (const auto& c : cases) {
    std::string out;
    if (WithConverter()) {
      EXPECT_FALSE(detail::ConvertCharsetByFastPath(c.text, c.from, csUtf8, out)) << Name(c.from);
    }
    EXPECT_EQ(ConvertCharset(c.text, c.from, csUtf8),
              detail::ConvertCharsetByStages(c.text, c.from, csUtf8))
        << Name(c.from);
  }
  // A byte windows-1251 leaves undefined, in the middle of a long text: a replacement
  // character either way, and the text after it whole.
  const std::string text = std::string(5000, 'a') + H("C0 98 C1") + std::string(5000, 'b');
  const std::string expected =
      std::string(5000, 'a') + H("D0 90 EF BF BD D0 91") + std::string(5000, 'b');
  EXPECT_EQ(ConvertCharset(text, csWindows1251, csUtf8), expected);
  EXPECT_EQ(detail::ConvertCharsetByStages(text, csWindows1251, csUtf8), expected);
}

TEST_P(Convert, FastPathTakesOnlyStandardUtf8) {
  // Forms the lenient decoder and the converter read differently: overlong, surrogate,
  // four-byte, cut off, an extra continuation byte, a lone continuation or lead byte.
  const char* const forms[] = {"E0 81 81", "C1 81",    "C0 80", "ED A0 80", "F0 9F 98 80",
                               "D0",       "E2 82",    "D0 96 96", "80", "FE", "FF"};
  for (TCharsetCode to : {csWindows1251, csIso8859_1, csKoi8R}) {
    for (const char* form : forms) {
      for (const std::string& text : {H(form), "ab" + H(form) + "\xD0\x96" + "cd"}) {
        std::string out;
        EXPECT_FALSE(detail::ConvertCharsetByFastPath(text, csUtf8, to, out))
            << Name(to) << " " << form;
        EXPECT_EQ(ConvertCharset(text, csUtf8, to),
                  detail::ConvertCharsetByStages(text, csUtf8, to))
            << Name(to) << " " << form;
      }
    }
  }
}

TEST(ConvertFastPath, FollowsTheConverterAsItComesAndGoes) {
  // The pre-2003 ISO-8859-7 table lacks the euro at 0xA4; converters that know it give
  // it, the built-in engine gives U+FFFD. A map learnt under one must not serve the other.
  ConverterSetLibraries({});
  if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
  const std::string text = H("78 A4 E1");
  for (int round = 0; round < 2; ++round) {
    ConverterSetLibraries({});
    const std::string withConverter = ConvertCharset(text, csIso8859_7, csUtf8);
    EXPECT_EQ(withConverter, detail::ConvertCharsetByStages(text, csIso8859_7, csUtf8));
    UseBuiltInEngineOnly();
    EXPECT_EQ(ConvertCharset(text, csIso8859_7, csUtf8), H("78 EF BF BD CE B1"));
  }
  ConverterSetLibraries({});
}
