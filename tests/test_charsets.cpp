// Every charset member against Python's codec of the same charset, through the converter
// and through the built-in engine, and how text from a message is read by its label.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charset/korvelchar.h"
#include "charset/korvelchar_detail.h"
#include "charset/korvelicnv.h"
#include "hexbytes.h"

using namespace korvel;

namespace {

// One row of fixtures/charset_samples.tsv (tools/gen_charset_samples.py), in member order.
struct Sample {
  // "-" in Codec or IconvName means that side does not know the charset. Bytes holds the sample in
  // the member's own charset and Utf8 the same text as UTF-8, both already turned from hex.
  std::string Member, Codec, IconvName, Bytes, Utf8;
  // Rows without a sample stay in the list, because dropping them would shift the index of the
  // rows after them.
  bool HasSample() const { return !Utf8.empty(); }
};

// Reads the file once, on the first call, and keeps it for all tests. A row's index is the number
// of its charset member, so the order of the file matters; comment and blank lines take no index.
// A file that cannot be opened gives an empty list, which the size check in
// CoverEveryMemberInOrder reports.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> rows;
    std::ifstream in(KORVEL_FIXTURE_DIR "/charset_samples.tsv");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      Sample s;
      std::string bytes, utf8;
      std::getline(fields, s.Member, '\t');
      std::getline(fields, s.Codec, '\t');
      std::getline(fields, s.IconvName, '\t');
      std::getline(fields, bytes, '\t');
      std::getline(fields, utf8, '\t');
      s.Bytes = H(bytes);
      s.Utf8 = H(utf8);
      rows.push_back(std::move(s));
    }
    return rows;
  }();
  return samples;
}

// Right only while the rows stand in the order of the enum.
TCharsetCode Code(std::size_t row) { return static_cast<TCharsetCode>(row); }

// Members the built-in engine reads by itself: a table of their own or a Unicode form.
bool BuiltIn(TCharsetCode code) {
  switch (code) {
    case csUtf8: case csUtf7: case csUtf7Modified: case csUcs2: case csUcs2Le:
    case csUcs4: case csUcs4Le:
      return true;
    default:
      // csHz is not in the list above, so tests that accept it name it themselves.
      return HasCodePageTable(code);
  }
}

// Runs each test twice: with parameter true through the converter, with false through the built-in
// engine alone.
class Charsets : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (WithConverter()) {
      ConverterSetLibraries({});
      // A skip in SetUp keeps the test body from running, but TearDown still follows.
      if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
    } else {
      // A path that does not exist makes loading fail, which leaves the conversions to the
      // built-in engine.
      ConverterSetLibraries({"/nonexistent/libiconv.so.2"});
    }
  }
  // The library list outlives the test, so without this reset later tests would look for the
  // nonexistent library too.
  void TearDown() override { ConverterSetLibraries({}); }
  bool WithConverter() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Engine, Charsets, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Converter" : "BuiltIn"; });

}  // namespace

TEST(CharsetSamples, CoverEveryMemberInOrder) {
  // Fatal, since the lines below index into the list. The spot checks catch what the count misses,
  // such as one row lost and another added.
  ASSERT_EQ(Samples().size(), static_cast<std::size_t>(CharsetCount));
  EXPECT_EQ(Samples()[csIso8859_1].Member, "csIso8859_1");
  EXPECT_EQ(Samples()[csKsc5601].Member, "csKsc5601");
  EXPECT_EQ(Samples()[csCp1125].Member, "csCp1125");
}

TEST_P(Charsets, EverySampleDecodesAsPythonOrIconvReadsIt) {
  int checked = 0;
  for (std::size_t row = 0; row < Samples().size(); ++row) {
    const Sample& s = Samples()[row];
    const TCharsetCode code = Code(row);
    // Without the converter only the built-in engine can know the charset.
    if (!s.HasSample() || (!WithConverter() && !BuiltIn(code))) continue;
    EXPECT_EQ(ConvertCharset(s.Bytes, code, csUtf8), s.Utf8)
        << s.Member << " (" << s.Codec << ", " << s.IconvName << ")";
    // The path by stages is called directly as well, so both routes must give the same text.
    EXPECT_EQ(detail::ConvertCharsetByStages(s.Bytes, code, csUtf8), s.Utf8) << s.Member;
    ++checked;
  }
  // A floor on the samples compared; otherwise a loop that skipped its rows would still pass.
  EXPECT_GE(checked, WithConverter() ? 90 : 30);
}

TEST_P(Charsets, NewBuiltInTablesWriteTheirSamplesBack) {
  for (std::size_t row = 0; row < Samples().size(); ++row) {
    const Sample& s = Samples()[row];
    const TCharsetCode code = Code(row);
    // Keeps to tables for charsets that iconv has no name for.
    if (!s.HasSample() || !HasCodePageTable(code) || s.IconvName != "-") continue;
    // Mac Arabic's right-to-left punctuation comes back as ASCII, which reads the same.
    EXPECT_EQ(ConvertCharset(ConvertCharset(s.Utf8, csUtf8, code), code, csUtf8), s.Utf8)
        << s.Member;
  }
}

TEST(CharsetSamples, NoMemberThatPythonOrIconvKnowsFallsToLatin1) {
  ConverterSetLibraries({});
  if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
  std::vector<std::string> neither;
  for (std::size_t row = 0; row < Samples().size(); ++row) {
    const Sample& s = Samples()[row];
    const TCharsetCode code = Code(row);
    const std::string_view name = detail::ConverterNameOf(code);
    if (s.IconvName != "-") {
      EXPECT_EQ(name, s.IconvName) << s.Member;
    }
    if (s.Codec != "-") {
      // A charset with a Python codec needs some way to be read: a converter name, the built-in
      // engine, or the separate handling of HZ.
      EXPECT_TRUE(!name.empty() || BuiltIn(code) || code == csHz) << s.Member;
    }
    if (name.empty() && !BuiltIn(code) && code != csHz) neither.push_back(s.Member);
  }
  // Known to neither, read as ISO-8859-1.
  EXPECT_EQ(neither, (std::vector<std::string>{"csC99", "csJava", "csMacHebrew", "csMacThai",
                                               "csNextStep", "csMuleLao1", "csJisX0208",
                                               "csJisX0212", "csIsoIr165", "csCp853"}));
  for (const std::string& member : neither) {
    // The search needs no bound, because the names in the list were taken from these same rows.
    std::size_t row = 0;
    while (Samples()[row].Member != member) ++row;
    // Byte E9 is U+00E9 in ISO-8859-1, which is C3 A9 in UTF-8.
    EXPECT_EQ(ConvertCharset("\xE9", Code(row), csUtf8), "\xC3\xA9") << member;
  }
}

TEST(CharsetSamples, HzTravelsAsEucCnThroughTheConverter) {
  ConverterSetLibraries({});
  if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
  struct Case {
    std::string hz, utf8;
  } const cases[] = {
      {"~{<:Ky2;S{#,NpJ)SZHK!#~}Bye.", "己所不欲，勿施于人。Bye."},
      {"A~~B", "A~B"},
      {"line ~\nend", "line end"},
      {"~{<:\nA", "己\nA"},  // a line end leaves GB mode
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertCharset(c.hz, csHz, csUtf8), c.utf8) << c.hz;
    // Compares text after a round trip, not HZ bytes, because one text has several HZ spellings:
    // "line ~\nend" and "line end" read the same.
    EXPECT_EQ(ConvertCharset(ConvertCharset(c.utf8, csUtf8, csHz), csHz, csUtf8), c.utf8);
  }
  // A plain tilde is doubled. The last character is BC BA in EUC-CN; without the high bits that is
  // 3C 3A, "<:", set between the shifts "~{" and "~}".
  EXPECT_EQ(ConvertCharset("A~B\xE5\xB7\xB1", csUtf8, csHz), "A~~B~{<:~}");
}

// ---- text that came in a message ------------------------------------------------------

TEST(MessageLabels, ReadAsTheSupersetThatMailReadersUse) {
  struct Case {
    const char* label;
    TCharsetCode decoding;
  } const cases[] = {
      {"gb2312", csCp936},        {"GB_2312-80", csCp936},     {"ks_c_5601-1987", csCp949},
      {"euc-kr", csCp949},        {"korean", csCp949},         {"iso-8859-1", csWindows1252},
      {"us-ascii", csWindows1252}, {"latin1", csWindows1252},  {"iso-8859-9", csWindows1254},
      {"tis-620", csCp874},       {"utf-8", csUtf8},           {"iso-8859-2", csIso8859_2},
      {"koi8-r", csKoi8R},        {"big5", csBig5},            {"windows-1252", csWindows1252},
  };
  for (const Case& c : cases) {
    // The text is valid UTF-8 on purpose: a known label must win over what the bytes look like.
    EXPECT_EQ(DecodingCharset(c.label, "\xC3\xA9"), c.decoding) << c.label;
    // Widening works from the member too: "gb2312" names csEucCn, which is read as csCp936.
    EXPECT_EQ(DecodingCharset(CharsetFromName(c.label)), c.decoding) << c.label;
  }
  // The names themselves keep their members: only reading widens.
  EXPECT_EQ(CharsetFromName("ks_c_5601-1987"), csKsc5601);
  EXPECT_EQ(CharsetFromName("gb2312"), csEucCn);
}

TEST(MessageLabels, UnknownLabelsReadAsUtf8OrWindows1252) {
  EXPECT_FALSE(CharsetNameKnown("x-unknown"));
  EXPECT_FALSE(CharsetNameKnown(""));
  EXPECT_TRUE(CharsetNameKnown("Utf-8"));
  EXPECT_TRUE(CharsetNameKnown("x-kamenicky"));
  EXPECT_EQ(CharsetFromName("x-unknown"), csIso8859_1);  // the name lookup keeps its fallback

  // With an unknown label the bytes decide: valid UTF-8, plain ASCII included, reads as UTF-8. In
  // the third text E9 is followed by a space, not a continuation byte, so it falls to
  // Windows-1252.
  EXPECT_EQ(DecodingCharset("x-unknown", "caf\xC3\xA9"), csUtf8);
  EXPECT_EQ(DecodingCharset("x-unknown", "plain ASCII"), csUtf8);
  EXPECT_EQ(DecodingCharset("x-unknown", "caf\xE9 \x93quoted\x94"), csWindows1252);
  EXPECT_EQ(DecodingCharset("", "\xE9"), csWindows1252);
  // 93 and 94 are curly quotes in Windows-1252 but control codes in ISO-8859-1, so the fallback of
  // the name lookup would lose them.
  EXPECT_EQ(ConvertCharset("\x93quoted\x94", DecodingCharset("x-unknown", "\x93quoted\x94"),
                           csUtf8),
            "\xE2\x80\x9Cquoted\xE2\x80\x9D");
}

// The rejected cases are overlong forms (C0 80, C1 BF, E0 80 80), a surrogate (ED A0 80), values
// above U+10FFFF (F4 90 80 80, one past the accepted F4 8F BF BF), a stray continuation byte, cut
// sequences and bytes that cannot begin one.
TEST(MessageLabels, StrictUtf8) {
  struct Case {
    std::string text;
    bool valid;
  } const cases[] = {
      {"", true},           {"abc", true},         {H("C3 A9"), true},  {H("E2 82 AC"), true},
      {H("F0 9F 98 80"), true}, {H("F4 8F BF BF"), true}, {H("C0 80"), false},
      {H("C1 BF"), false},  {H("E0 80 80"), false}, {H("ED A0 80"), false},
      {H("F4 90 80 80"), false}, {H("F5 80 80 80"), false}, {H("80"), false},
      {H("C3"), false},     {H("E2 82"), false},   {H("C3 41"), false}, {H("FE"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}
