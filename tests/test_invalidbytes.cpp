// Bytes that no character of their charset begins show as U+FFFD, one per invalid
// sequence as the WHATWG decoders count them, through the converter as through the
// built-in engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/korvelchar.h"
#include "charset/korvelicnv.h"

namespace korvel {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct InvalidCase {
  TCharsetCode charset;
  std::string bytes;
  std::string utf8;  // what they read as
  bool needsConverter;  // the built-in engine has no tables for the charset
};

std::vector<InvalidCase> Cases() {
  return {
      // UTF-8: each longest start of a character that never completes is one U+FFFD.
      {csUtf8, "a\x80" "b", "a" + R + "b", false},
      {csUtf8, "a\xE2\x82" "b", "a" + R + "b", false},
      {csUtf8, "a\xE2\x82", "a" + R, false},
      {csUtf8, "a\xC0\xAF" "b", "a" + R + R + "b", false},
      {csUtf8, "a\xED\xA0\x80" "b", "a" + R + R + R + "b", false},
      {csUtf8, "a\xF5\x80" "b", "a" + R + R + "b", false},
      {csUtf8, "a\xF0\x9F\x98" "\xC3\xA9", "a" + R + "\xC3\xA9", false},
      // Shift_JIS: a lead takes a following non-ASCII byte along; ASCII is read again.
      {csShiftJis, "a\x81\x20" "b", "a" + R + " b", true},
      {csShiftJis, "a\x81\xFF" "b", "a" + R + "b", true},
      {csShiftJis, "a\xA0" "b", "a" + R + "b", true},
      {csShiftJis, "a\x81", "a" + R, true},
      // EUC-JP
      {csEucJp, "a\xA4\x20" "b", "a" + R + " b", true},
      {csEucJp, "a\xA4\xFF" "b", "a" + R + "b", true},
      {csEucJp, "a\x80" "b", "a" + R + "b", true},
      {csEucJp, "a\xA4", "a" + R, true},
      // GBK
      {csCp936, "a\x81\x7F" "b", "a" + R + "\x7F" "b", true},
      {csCp936, "a\x81\xFF" "b", "a" + R + "b", true},
      {csCp936, "a\xFF" "b", "a" + R + "b", true},
      {csCp936, "a\x80" "b", "a\xE2\x82\xAC" "b", true},  // the euro sign, not an error
      // Big5
      {csBig5, "a\xA4\x20" "b", "a" + R + " b", true},
      {csBig5, "a\xA4\xFF" "b", "a" + R + "b", true},
      {csBig5, "a\x80" "b", "a" + R + "b", true},
      {csBig5, "a\xA4", "a" + R, true},
      // EUC-KR, read as code page 949
      {csCp949, "a\xB0\x20" "b", "a" + R + " b", true},
      {csCp949, "a\xC9\xA1" "b", "a" + R + "b", true},
      {csEucKr, "a\x80" "b", "a" + R + "b", true},
      {csCp949, "a\xFF" "b", "a" + R + "b", true},
      // ISO-2022-JP: bytes above 0x7F, shifts and an escape that begins nothing known
      {csIso2022Jp, "a\xFF" "b", "a" + R + "b", true},
      {csIso2022Jp, "a\x0E" "b", "a" + R + "b", true},
      {csIso2022Jp, "a\x1B$Zb", "a" + R + "$Zb", true},
      {csIso2022Jp, "a\x1B$B\x30", "a" + R, true},
      {csIso2022Jp, "\x1B$B\x30\x21\x1B(Bz", "\xE4\xBA\x9C" "z", true},  // valid, for contrast
      // A single-byte table: an undefined byte.
      {csIso8859_3, "a\xA5" "b", "a" + R + "b", false},
  };
}

class InvalidBytes : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ConverterSetLibraries({});
      if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
    } else {
      ConverterSetLibraries({"/nonexistent/libiconv.so.2"});
    }
  }
  void TearDown() override { ConverterSetLibraries({}); }
};

TEST_P(InvalidBytes, EachInvalidSequenceIsOneReplacementCharacter) {
  for (const InvalidCase& c : Cases()) {
    if (c.needsConverter && !GetParam()) continue;
    SCOPED_TRACE(CharsetToName(c.charset) + " " + testing::PrintToString(c.bytes));
    // UTF-8 into UTF-8 is no conversion: the bytes stay as they are.
    if (c.charset != csUtf8) EXPECT_EQ(ConvertCharset(c.bytes, c.charset, csUtf8), c.utf8);
    // Towards another charset the same characters arrive, U+FFFD as that charset's
    // stand-in for a character it lacks.
    EXPECT_EQ(ConvertCharset(c.bytes, c.charset, csUtf16), ConvertCharset(c.utf8, csUtf8, csUtf16));
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, InvalidBytes, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Converter" : "BuiltIn"; });

}  // namespace
}  // namespace korvel
