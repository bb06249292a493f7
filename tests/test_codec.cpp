#include "codec/korvelcode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace korvel;
using namespace std::string_literals;

namespace {

struct TCase {
  std::string in;
  std::string out;
};

std::string Hex(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    r += digits[c >> 4];
    r += digits[c & 15];
    r += ' ';
  }
  return r;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Plain readings of the decoding rules, byte by byte, as oracles for the fast decoders.
std::string ReferenceQp(std::string_view t, char esc) {
  auto isHex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  auto val = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::string r;
  std::size_t p = 0;
  const std::size_t n = t.size();
  while (p < n) {
    const char c = t[p];
    if (c != esc) {
      r += c;
      ++p;
    } else if (p + 2 >= n) {
      break;
    } else if (t[p + 1] == '\n') {
      p += t[p + 2] == '\r' ? 3 : 2;
    } else if (t[p + 1] == '\r') {
      p += t[p + 2] == '\n' ? 3 : 2;
    } else if (isHex(t[p + 1]) && isHex(t[p + 2])) {
      r += static_cast<char>(val(t[p + 1]) * 16 + val(t[p + 2]));
      p += 3;
    } else {
      r += esc;
      ++p;
    }
  }
  return r;
}

std::string ReferenceBase64(std::string_view t) {
  const std::string_view alphabet(Base64Alphabet, 64);
  std::uint32_t acc = 0;
  int have = 0;
  std::string r;
  for (char c : t) {
    const auto pos = alphabet.find(c);
    if (pos == std::string_view::npos) continue;
    acc = acc << 6 | static_cast<std::uint32_t>(pos);
    if (++have == 4) {
      r += static_cast<char>(acc >> 16);
      r += static_cast<char>(acc >> 8);
      r += static_cast<char>(acc);
      acc = 0;
      have = 0;
    }
  }
  if (have == 3) {
    r += static_cast<char>(acc >> 10);
    r += static_cast<char>(acc >> 2);
  } else if (have == 2) {
    r += static_cast<char>(acc >> 4);
  }
  return r;
}

// Random text made of the pieces that matter to a decoder, long runs included so that
// block-wise paths see boundaries at every offset.
std::string RandomPieces(std::mt19937& rng, const std::vector<std::string>& pieces,
                         std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& piece = pieces[rng() % pieces.size()];
    const std::size_t repeat = rng() % 4 == 0 ? rng() % 40 : 1;
    for (std::size_t k = 0; k < repeat; ++k) s += piece;
  }
  return s;
}

const std::vector<std::string> kQpPieces = {
    "a", "Z", " ", "\t", "\r\n", "\r", "\n", "=", "=3D", "=d0", "=BF", "=4", "=4G", "=G4",
    "=\r\n", "=\n", "=\r", "=\n\r", "= \r\n", "==41", "\x80", "\xFF", "0", "f", "plain text ",
    "=D0=BF=D1=80=D0=B8", "=E9=e9=00=FF=7f"};

const std::vector<std::string> kBase64Pieces = {
    "QUJD", "Q", "U", "+", "/", "=", "==", "\r\n", " ", "-", "_", ",", "\x80", "\xC1", "\x7F",
    "\0"s, "aGVsbG8gd29ybGQ", "TWFu", "0123456789", "abcdefghijklmnopqrstuvwxyz"};

// Lines of random lengths, short mostly; with longLines, some of a few thousand bytes.
TLineList RandomSplit(std::mt19937& rng, const std::string& text, bool longLines = false) {
  TLineList lines;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t len = longLines && rng() % 10 == 0 ? 900 + rng() % 3000
                            : rng() % 3 == 0             ? rng() % 4
                                                         : rng() % 90;
    lines.Add(std::string_view(text).substr(p, len));
    p += len;
  }
  if (rng() % 4 == 0) lines.Add("");
  return lines;
}

// The decoders have byte-wise and vector paths; every path must give the same results.
class SimdPath : public ::testing::TestWithParam<TCodecSimd> {
 protected:
  void SetUp() override {
    if (LimitCodecSimd(GetParam()) != GetParam())
      GTEST_SKIP() << "this processor lacks the instruction set of this path";
  }
  void TearDown() override { LimitCodecSimd(TCodecSimd::Avx512); }
};

const char* SimdName(TCodecSimd level) {
  switch (level) {
    case TCodecSimd::None: return "Bytewise";
    case TCodecSimd::Avx2: return "Avx2";
    case TCodecSimd::Avx512: return "Avx512";
  }
  return "Unknown";
}

std::string PathName(const ::testing::TestParamInfo<TCodecSimd>& info) {
  return SimdName(info.param);
}

class QpDecoding : public SimdPath {};
class Base64Decoding : public SimdPath {};
class LineDecoding : public SimdPath {};

const auto kPaths = ::testing::Values(TCodecSimd::None, TCodecSimd::Avx2, TCodecSimd::Avx512);

}  // namespace

namespace korvel {
// Names the path in failure messages.
void PrintTo(TCodecSimd level, std::ostream* os) { *os << SimdName(level); }
}  // namespace korvel

INSTANTIATE_TEST_SUITE_P(Paths, QpDecoding, kPaths, PathName);
INSTANTIATE_TEST_SUITE_P(Paths, Base64Decoding, kPaths, PathName);
INSTANTIATE_TEST_SUITE_P(Paths, LineDecoding, kPaths, PathName);

// ---- Alphabets and table -------------------------------------------------------------

TEST(CodecTables, AlphabetsHoldTheirSymbolsInValueOrder) {
  EXPECT_EQ(std::string_view(Base64Alphabet),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
  EXPECT_EQ(std::string_view(Base64ModAlphabet),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,=");
  EXPECT_EQ(std::string_view(XxAlphabet),
            "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  ASSERT_EQ(std::string_view(UuAlphabet).size(), 64u);
  EXPECT_EQ(UuAlphabet[0], '`');
  for (int v = 1; v < 64; ++v) EXPECT_EQ(UuAlphabet[v], static_cast<char>(v + 0x20)) << v;
}

TEST(CodecTables, ValueTableMatchesTheAlphabetAndNothingElse) {
  for (int b = 0x21; b <= 0x7F; ++b) {
    const char* at = static_cast<const char*>(std::memchr(Base64Alphabet, b, 64));
    const int expected = at ? static_cast<int>(at - Base64Alphabet) : 64;
    EXPECT_EQ(Base64ValueTable[b - 0x21], expected) << "byte " << b;
  }
}

// ---- Quoted-printable ------------------------------------------------------------------

TEST_P(QpDecoding, EscapesSoftBreaksAndBadInput) {
  const TCase cases[] = {
      {"", ""},
      {"plain text\r\n", "plain text\r\n"},
      {"a=3Db", "a=b"},
      {"a=3db", "a=b"},
      {"=e9=E9=eA", "\xE9\xE9\xEA"},
      {"=00=FF", "\0\xFF"s},
      {"abc=\r\ndef", "abcdef"},
      {"abc=\ndef", "abcdef"},
      {"abc=\rdef", "abcdef"},
      {"abc=\n\rdef", "abcdef"},
      {"x=\r\r\ny", "x\r\ny"},     // CR CR: only the first belongs to the soft break
      {"x=\n\nyz", "x\nyz"},
      {"caf=E9\r\n", "caf\xE9\r\n"},
      {"a=4G", "a=4G"},
      {"a=G4", "a=G4"},
      {"==41", "=A"},
      {"a=4=41", "a=4A"},         // the bad escape's digits are read again
      {"a= \r\nb", "a= \r\nb"},   // white space before the break: no soft break
      {"a=\t\r\nb", "a=\t\r\nb"},
      {"trailing  \t\r\n", "trailing  \t\r\n"},
      {"abc=", "abc"},
      {"abc=4", "abc"},
      {"ab=\r", "ab"},
      {"a=x=", "a=x"},
      {"=", ""},
      {"=4", ""},
      {"=\r\n", ""},
      {"\x80\xFF=41", "\x80\xFF" "A"},
      {"=3D=3D=3D=3D=3D=3D=3D=3D=3D=3D=3D=3D", "============"},
      {"=D0=BF=D1=80=D0=B8=D0=B2=D0=B5=D1=82 =D0=BC=D0=B8=D1=80",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
      {"=41=42=43=44=4G=45=46=47=48=49=4A=4B", "ABCD=4GEFGHIJK"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(QpDecode(c.in)), Hex(c.out)) << Hex(c.in);
}

TEST_P(QpDecoding, LongLinesAroundEscapes) {
  // Escapes and soft breaks at every offset of long runs of text.
  for (std::size_t len = 0; len < 80; ++len) {
    const std::string run(len, 'x');
    const TCase cases[] = {
        {run + "=41" + run, run + "A" + run},
        {run + "=\r\n" + run, run + run},
        {run + "=4", run},
        {run + "=", run},
        {run + "=ZZ" + run, run + "=ZZ" + run},
        {run + "=3D=3d=3D=3d=3D=3d" + run, run + "======" + run},
    };
    for (const auto& c : cases) ASSERT_EQ(QpDecode(c.in), c.out) << "len " << len << ": " << c.in;
  }
}

TEST_P(QpDecoding, AgreesWithTheByteByByteRules) {
  std::mt19937 rng(20240521);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomPieces(rng, kQpPieces, rng() % 60);
    ASSERT_EQ(Hex(QpDecode(text)), Hex(ReferenceQp(text, '='))) << Hex(text);
  }
}

TEST_P(QpDecoding, OtherEscapeCharacter) {
  const TCase cases[] = {
      {"a%41%42", "aAB"},
      {"a=41%3d", "a=41="},
      {"100%\r\nsure", "100sure"},
      {"%zz%", "%zz"},
      {"%4", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHexEscapes(c.in, '%'), c.out) << c.in;

  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"%", "%41", "%4", "%\r\n", "=41", "a", "%%41",
                                           "%e9%E9%00", "\r\n", "x"};
  for (int round = 0; round < 1000; ++round) {
    const std::string text = RandomPieces(rng, pieces, rng() % 40);
    ASSERT_EQ(Hex(DecodeHexEscapes(text, '%')), Hex(ReferenceQp(text, '%'))) << Hex(text);
  }
}

// ---- Base64 ----------------------------------------------------------------------------

TEST_P(Base64Decoding, SkipsEverythingOutsideTheAlphabet) {
  const TCase cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QU\r\nJD", "ABC"},
      {"Q U J D", "ABC"},
      {"QUI=", "AB"},
      {"QUI", "AB"},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q", ""},
      {"Q===", ""},
      {"====", ""},
      {"-_,.QUJD!", "ABC"},
      {"\xC1\xD5\xCA\xC4QUJD", "ABC"},  // high bytes are not read as their low seven bits
      {"\x7F\0QU\tJD"s, "ABC"},
      {"+/8=", "\xFB\xFF"},
      {"////", "\xFF\xFF\xFF"},
      {"AAAA", "\0\0\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Base64Decode(c.in)), Hex(c.out)) << Hex(c.in);
}

TEST_P(Base64Decoding, PaddingDoesNotRestartTheGrouping) {
  EXPECT_EQ(Base64Decode("QQ==QUJD"), Base64Decode("QQQUJD"));
  EXPECT_EQ(Hex(Base64Decode("QQ==QUJD")), Hex("A\x04\x14\x24"));
}

TEST_P(Base64Decoding, AgreesWithTheByteByByteRules) {
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomPieces(rng, kBase64Pieces, rng() % 80);
    ASSERT_EQ(Hex(Base64Decode(text)), Hex(ReferenceBase64(text))) << Hex(text);
  }
}

TEST_P(Base64Decoding, MailLayoutOfAnyLineLength) {
  std::mt19937 rng(5);
  for (std::size_t width : {4u, 5u, 32u, 57u, 64u, 72u, 76u, 77u, 200u}) {
    const std::string data = RandomBytes(rng, 3000 + width);
    const std::string encoded = Base64Encode(data);
    std::string wrapped;
    for (std::size_t i = 0; i < encoded.size(); i += width)
      wrapped += encoded.substr(i, width) + "\r\n";
    ASSERT_EQ(Base64Decode(wrapped), data) << "width " << width;
  }
}

TEST_P(Base64Decoding, GroupsByAGivenTable) {
  // A table for the URL-safe alphabet: "-" and "_" are symbols, "+" and "/" are not.
  std::uint8_t urlSafe[95];
  for (int i = 0; i < 95; ++i) urlSafe[i] = Base64ValueTable[i];
  urlSafe['+' - 0x21] = 64;
  urlSafe['/' - 0x21] = 64;
  urlSafe['-' - 0x21] = 62;
  urlSafe['_' - 0x21] = 63;
  EXPECT_EQ(Hex(DecodeGroupsByTable("-_-_", urlSafe)), Hex("\xFB\xFF\xBF"));
  EXPECT_EQ(Hex(DecodeGroupsByTable("+/QUJD", urlSafe)), Hex("ABC"));
  // Entries above 64 are not symbols either.
  urlSafe['Q' - 0x21] = 200;
  EXPECT_EQ(Hex(DecodeGroupsByTable("QUJD", urlSafe)), Hex(Base64Decode("UJD")));

  // A copy of the standard table decodes exactly as Base64Decode.
  std::uint8_t copy[95];
  for (int i = 0; i < 95; ++i) copy[i] = Base64ValueTable[i];
  std::mt19937 rng(3);
  for (int round = 0; round < 500; ++round) {
    const std::string text = RandomPieces(rng, kBase64Pieces, rng() % 80);
    ASSERT_EQ(DecodeGroupsByTable(text, copy), Base64Decode(text)) << Hex(text);
  }
}

TEST(Base64ModDecode, DecodesByPosition) {
  const TCase cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QQ==", "A"},
      {"QUI", "AB"},
      {"QUI=", "AB"},
      {"Q", "\x40"},
      {"QU=D", "A"},             // "=" third ends the group
      {"=Q==", "\x01"},          // "=" first only gives zero bits
      {",,,,", "\xFF\xFF\xFF"},
      {"////", "\0\0\0"s},       // "/" is not in this alphabet: value 0
      {"QU\r\nJD", Base64ModDecode("QUAAJD")},
      {"QUJDQUJD", "ABCABC"},
      {"QQ==QUJD", "AABC"},      // the next group starts after the padding
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Base64ModDecode(c.in)), Hex(c.out)) << c.in;
  EXPECT_EQ(Base64ModDecode("QU?D"), Base64ModDecode("QUAD"));
}

TEST(DecodeGroupsByAlphabet, UsesTheGivenAlphabet) {
  EXPECT_EQ(Hex(DecodeGroupsByAlphabet("+/8=", Base64Alphabet)), Hex("\xFB\xFF"));
  EXPECT_EQ(Hex(DecodeGroupsByAlphabet("+,8=", Base64ModAlphabet)), Hex("\xFB\xFF"));
  // Without a 65th character "=" is foreign, so value 0, and never ends a group.
  EXPECT_EQ(Hex(DecodeGroupsByAlphabet("QQ==", std::string_view(Base64Alphabet, 64))),
            Hex("A\0\0"s));
  // A custom alphabet: the first occurrence of a repeated character counts.
  EXPECT_EQ(Hex(DecodeGroupsByAlphabet("BBBB", "ABCB")), Hex("\x04\x10\x41"));
}

TEST(Base64Encode, PadsAndNeverBreaksLines) {
  const TCase cases[] = {
      {"", ""},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFF\xFF", "////"},
      {"\0"s, "AA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << Hex(c.in);
  EXPECT_EQ(Base64ModEncode("\xFF\xFF\xFF"), ",,,,");
  EXPECT_EQ(Base64ModEncode("\xFB\xFF"), "+,8=");
  EXPECT_EQ(Base64ModEncode("AB"), "QUI=");
  EXPECT_EQ(Base64Encode(std::string(300, 'x')).find_first_of("\r\n"), std::string::npos);
}

TEST(EncodeGroups, LeavesOutSymbolsBeyondTheAlphabet) {
  // A 64-character alphabet has no pad character.
  EXPECT_EQ(EncodeGroups("A", XxAlphabet), "EE");
  EXPECT_EQ(EncodeGroups("AB", XxAlphabet), "EI6");
  EXPECT_EQ(EncodeGroups("Cat", UuAlphabet), "0V%T");
  EXPECT_EQ(EncodeGroups("Cat", XxAlphabet), "Eq3o");
}

TEST_P(Base64Decoding, RoundTripEveryLengthUpTo300) {
  std::mt19937 rng(1234);
  for (std::size_t n = 0; n <= 300; ++n) {
    const std::string data = RandomBytes(rng, n);
    const std::string plain = Base64Encode(data);
    const std::string mod = Base64ModEncode(data);
    ASSERT_EQ(plain.size(), (n + 2) / 3 * 4) << n;
    ASSERT_EQ(mod.size(), plain.size()) << n;
    ASSERT_EQ(Base64Decode(plain), data) << n;
    ASSERT_EQ(Base64ModDecode(mod), data) << n;
    // Cut at the first "=", as the UTF-7 encoder does.
    ASSERT_EQ(Base64ModDecode(mod.substr(0, mod.find('='))), data) << n;
    ASSERT_EQ(DecodeGroupsByAlphabet(EncodeGroups(data, XxAlphabet), XxAlphabet), data) << n;
  }
}

// ---- UU and XX lines -------------------------------------------------------------------

TEST(UuDecode, ControlLinesAndCounts) {
  const TCase cases[] = {
      {"", ""},
      {" ", ""},
      {"\t\r", ""},
      {"`", ""},
      {"begin 644 cat.txt", ""},
      {"  Begin 644 x", ""},
      {"end", ""},
      {"ENDING", ""},
      {"table", ""},
      {"TABLE", ""},
      {"Table", ""},           // an upper-case first letter would count as data
      {"TaBlE 0", ""},
      {"End", ""},
      {"END\x01", ""},
      {"#0V%T", "Cat"},
      {"#0V%T  \t", "Cat"},
      {"#0V%TXYZ", "Cat"},
      {"#0V%", "Ca\x40"},
      {"#0V", "C`\0"s},
      {"#", ""},               // a count but no payload
      {"M", ""},
      {"!3", "L"},
      {"\"0V%", "Ca"},
      {"#````", "\0\0\0"s},
      {"#    ", "\0\0\0"s},     // spaces in the payload read as zero
      {"abc", ""},              // lower case is not a count
      {" #0V%T", ""},           // the count is read before trimming
      {"~0V%T", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(UuDecode(c.in)), Hex(c.out)) << "'" << c.in << "'";
}

TEST(UuDecode, ACountSpellingEndIsAControlLine) {
  // Count "E" (37 bytes) whose payload starts with "ND" reads as the word END.
  const std::string line = "END" + std::string(47, '!');
  EXPECT_EQ(UuDecode(line), "");
  EXPECT_EQ(UuDecode("EN" + std::string(48, '!')).size(), 37u);
}

TEST(UuDecode, EveryCountAndEveryShortenedPayload) {
  std::mt19937 rng(77);
  for (int n = 1; n < 64; ++n) {
    const std::string data = RandomBytes(rng, static_cast<std::size_t>(n));
    const std::string payload = EncodeGroups(data, UuAlphabet);
    const std::string line = UuAlphabet[n] + payload;
    ASSERT_EQ(Hex(UuDecode(line)), Hex(data)) << line;
    ASSERT_EQ(Hex(UuDecode(line + "garbage")), Hex(data)) << line;
    for (std::size_t keep = 1; keep < payload.size(); ++keep) {
      const std::string got = UuDecode(line.substr(0, 1 + keep));
      ASSERT_EQ(got.size(), static_cast<std::size_t>(n)) << line.substr(0, 1 + keep);
      const std::size_t whole = keep / 4 * 3;
      ASSERT_EQ(Hex(got.substr(0, whole)), Hex(data.substr(0, whole)));
    }
  }
  const std::string full = "M" + std::string(60, '!');
  EXPECT_EQ(UuDecode(full).size(), 45u);
}

TEST(XxDecode, ControlLinesAndCounts) {
  const TCase cases[] = {
      {"", ""},
      {"begin 644 x", ""},
      {"end", ""},
      {"  END", ""},
      {"+", ""},
      {"1Eq3o", "Cat"},
      {"1Eq3oZZZ", "Cat"},
      {"1Eq", "C`\0"s},
      {"1", ""},
      {" 1Eq3o", ""},
      {"*Eq3o", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(XxDecode(c.in)), Hex(c.out)) << "'" << c.in << "'";
  // No TABLE word here: such a line is data ("t" counts 57 bytes).
  EXPECT_EQ(XxDecode("table").size(), 57u);
  EXPECT_EQ(UuDecode("table"), "");
}

TEST(XxDecode, EveryCount) {
  std::mt19937 rng(78);
  for (int n = 1; n < 64; ++n) {
    const std::string data = RandomBytes(rng, static_cast<std::size_t>(n));
    const std::string line = XxAlphabet[n] + EncodeGroups(data, XxAlphabet);
    ASSERT_EQ(Hex(XxDecode(line)), Hex(data)) << line;
  }
}

// ---- Line-list forms -------------------------------------------------------------------

TEST_P(LineDecoding, SameAsTheTextForm) {
  const std::vector<std::vector<std::string>> tables = {
      {},
      {""},
      {"", ""},
      {"="},
      {"=", "41"},
      {"abc=", "def"},
      {"abc=4", "1"},
      {"a=", "=", "="},
      {"x=\r", "y"},
      {"x=\n", "y"},
      {"\n", "\r"},
      {"=4"},
      {"soft break at the very end="},
      {"caf=E9", "na=EFve"},
      {"QUJ", "D"},
      {"Q", "U", "J", "D", "Q"},
      {"QQ==", "QUJD"},
      {"QUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJD", "QUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJD"},
  };
  for (const auto& t : tables) {
    TLineList lines;
    for (const auto& l : t) lines.Add(l);
    EXPECT_EQ(Hex(QpDecodeLines(lines)), Hex(QpDecode(lines.Text()))) << Hex(lines.Text());
    EXPECT_EQ(Hex(Base64DecodeLines(lines)), Hex(Base64Decode(lines.Text())))
        << Hex(lines.Text());
  }

  std::mt19937 rng(31337);
  for (int round = 0; round < 2000; ++round) {
    const TLineList qp = RandomSplit(rng, RandomPieces(rng, kQpPieces, rng() % 60));
    ASSERT_EQ(Hex(QpDecodeLines(qp)), Hex(QpDecode(qp.Text()))) << Hex(qp.Text());
    const TLineList b64 = RandomSplit(rng, RandomPieces(rng, kBase64Pieces, rng() % 80));
    ASSERT_EQ(Hex(Base64DecodeLines(b64)), Hex(Base64Decode(b64.Text()))) << Hex(b64.Text());
  }
}

TEST(LineDecoding, Base64CountsWhatIsLeftOfEachLineWithoutItsEndBlanks) {
  struct Case {
    std::string text;
    std::string data;
    std::size_t significant;
  };
  const Case cases[] = {
      {"QUJD\r\nRA==\r\n", "ABCD", 8},
      {"  QUJD \t\r\nRA==  \r\n\t\r\n", "ABCD", 8},  // blanks at the ends do not count
      {"QUJDRA\r\n", "ABCD", 6},                        // cut inside a group
      {"QU JD\r\n", "ABC", 5},                          // a blank inside does
  };
  for (const auto& c : cases) {
    TLineList lines;
    lines.LoadFromText(c.text);
    std::size_t significant = 99;
    EXPECT_EQ(Base64DecodeLines(lines, significant), c.data) << c.text;
    EXPECT_EQ(significant, c.significant) << c.text;
  }
}

// Decoded a piece at a time, a body gives the bytes and the count of decoding it whole,
// however its groups, its junk and its long lines fall across the pieces.
TEST_P(LineDecoding, Base64InPiecesGivesWhatTheWholeDecodeGives) {
  std::mt19937 rng(777);
  std::vector<TLineList> bodies;
  // Mail's own shape, about 1 MB: many short lines.
  {
    const std::string flat = Base64Encode(RandomBytes(rng, 700000));
    TLineList lines;
    for (std::size_t i = 0; i < flat.size(); i += 76)
      lines.Add(std::string_view(flat).substr(i, 76));
    bodies.push_back(lines);
  }
  // Junk and short and long lines mixed, over several pieces.
  bodies.push_back(RandomSplit(rng, RandomPieces(rng, kBase64Pieces, 200000), true));
  // One line of 1 MB, and the same cut inside its last group, with junk placed where the
  // long line is taken in runs.
  for (const std::size_t cut : {0u, 1u, 2u, 3u}) {
    std::string line = Base64Encode(RandomBytes(rng, 800000));
    line.resize(line.size() - cut);
    for (const std::size_t at :
         {(64u << 10) - 1, 128u << 10, (128u << 10) + 1, 256u << 10, 640001u})
      line.insert(at, at % 2 ? " " : "-");
    TLineList lines;
    lines.Add("QU");  // a group begun on one line ends in the next
    lines.Add(line);
    bodies.push_back(lines);
  }
  bodies.push_back(TLineList());
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    std::size_t wholeCount = 0, pieceCount = 99;
    const std::string whole = Base64DecodeLines(bodies[b], wholeCount);
    std::string joined;
    int pieces = 0;
    bool emptyPiece = false;
    Base64DecodeLinesInPieces(bodies[b], pieceCount, [&](std::string_view piece) {
      emptyPiece = emptyPiece || piece.empty();
      ++pieces;
      joined += piece;
    });
    ASSERT_EQ(joined.size(), whole.size()) << "body " << b;
    EXPECT_TRUE(joined == whole) << "body " << b;
    EXPECT_EQ(pieceCount, wholeCount) << "body " << b;
    EXPECT_FALSE(emptyPiece) << "body " << b;
    // More than one piece, or the test shows nothing of how they join.
    if (whole.size() > (512u << 10)) {
      EXPECT_GT(pieces, 1) << "body " << b;
    }
  }
}

// Lines that stand in their text ended by CR LF are decoded where they are, as one run:
// the result must be their text's, whatever stands at the ends of the lines.
TEST_P(LineDecoding, QpLinesReadInPlaceDecodeLikeTheirText) {
  std::mt19937 rng(2718);
  const std::vector<std::string> ends = {"", "=", "=4", "=A", "=41", "= ", " ", "=\r"};
  for (int round = 0; round < 300; ++round) {
    std::string text = "Subject: x\r\n\r\n";
    const std::size_t lines = 1 + rng() % 200;
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line;
      for (std::size_t k = rng() % 12; k > 0; --k) {
        const std::string& piece = kQpPieces[rng() % kQpPieces.size()];
        if (piece.find_first_of("\r\n") == std::string::npos) line += piece;
      }
      if (rng() % 3 == 0) line += ends[rng() % ends.size()];
      // "=\r" would be a lone CR: the text would not be CR LF throughout.
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "=\r") == 0) line.pop_back();
      text += line + "\r\n";
    }
    text += "--B--";
    TLineList all;
    all.LoadFromText(text);
    TLineList body;
    body.AddRange(all, 2, 2 + lines);
    std::string_view source;
    std::size_t bytes = 0;
    ASSERT_TRUE(body.CrLfSource(source, bytes)) << round;
    ASSERT_EQ(Hex(QpDecodeLines(body)), Hex(QpDecode(body.Text()))) << Hex(body.Text());
  }
}

TEST_P(LineDecoding, LoadedMessageBodies) {
  std::mt19937 rng(8);
  const std::string data = RandomBytes(rng, 5000);
  std::string encoded;
  const std::string flat = Base64Encode(data);
  for (std::size_t i = 0; i < flat.size(); i += 76) encoded += flat.substr(i, 76) + "\r\n";
  TLineList b64;
  b64.LoadFromText(encoded);
  EXPECT_EQ(Base64DecodeLines(b64), data);

  std::string qpText;
  for (int i = 0; i < 200; ++i)
    qpText += "Line " + std::to_string(i) + " caf=E9 =3D soft=\r\nrest\r\n";
  TLineList qp;
  qp.LoadFromText(qpText);
  EXPECT_EQ(QpDecodeLines(qp), QpDecode(qpText));
  EXPECT_EQ(QpDecodeLines(qp), ReferenceQp(qpText, '='));
}

TEST_P(LineDecoding, LongLinesAndLargeBodies) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 40; ++round) {
    const TLineList qp = RandomSplit(rng, RandomPieces(rng, kQpPieces, 3000), true);
    ASSERT_EQ(QpDecodeLines(qp), QpDecode(qp.Text())) << "round " << round;
    const TLineList b64 = RandomSplit(rng, RandomPieces(rng, kBase64Pieces, 3000), true);
    ASSERT_EQ(Base64DecodeLines(b64), Base64Decode(b64.Text())) << "round " << round;
  }
  // Lines that fill the gathering buffer to just below, at and just past its size.
  for (std::size_t extra = 0; extra < 8; ++extra) {
    TLineList qp, b64;
    for (int i = 0; i < 7; ++i) qp.Add(std::string(1023, 'x'));
    qp.Add(std::string(1012 + extra, 'y') + "=41");
    qp.Add("=42");
    for (int i = 0; i < 8; ++i) b64.Add(std::string(1000, 'Q'));
    b64.Add(std::string(188 + extra, 'U'));
    b64.Add("QUJD");
    EXPECT_EQ(QpDecodeLines(qp), QpDecode(qp.Text())) << extra;
    EXPECT_EQ(Base64DecodeLines(b64), Base64Decode(b64.Text())) << extra;
  }
  // Lengths around the ones that change how lines are gathered.
  for (const std::size_t first : {1020u, 1022u, 1024u}) {
    std::vector<std::size_t> lengths(8, first);
    for (const std::size_t more : {5u, 1023u, 1024u, 1025u, 0u, 1u, 4096u, 8192u, 3u})
      lengths.push_back(more);
    TLineList qp, b64;
    for (const std::size_t len : lengths) {
      std::string q = RandomPieces(rng, kQpPieces, len);
      q.resize(len, '=');
      qp.Add(q);
      std::string b = RandomPieces(rng, kBase64Pieces, len);
      b.resize(len, 'Q');
      b64.Add(b);
    }
    EXPECT_EQ(QpDecodeLines(qp), QpDecode(qp.Text())) << first;
    EXPECT_EQ(Base64DecodeLines(b64), Base64Decode(b64.Text())) << first;
  }
}
