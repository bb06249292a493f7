// What the reader notes about a message it had to read leniently.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "mime/partwalk.h"

namespace korvel {
namespace {

// Parses and decodes every part, then lists "code@path:line".
std::vector<std::string> WarningsOf(const std::string& text) {
  // Goes through both stages because each finds its own faults: a cut Base64 tail, for instance,
  // is noted only when the body is decoded.
  TMimeMess mess;
  mess.SourceLines.LoadFromText(text);
  mess.ParseMessage();
  TPartWalk walk(mess.RootPart.get());
  while (walk.Next()) walk.Part()->DecodeBody();
  std::vector<std::string> out;
  for (const auto& w : mess.Warnings()) {
    // The cases compare code, path and line only, so the presence of a readable text is checked
    // here for each warning.
    EXPECT_FALSE(w.Text.empty());
    out.push_back(std::string(WarningCodeName(w.Code)) + "@" + w.Path + ":" +
                  std::to_string(w.Line));
  }
  return out;
}

struct DiagnosticCase {
  const char* what;
  std::string message;
  // Compared element by element, so the order of the warnings counts too. The path is empty for
  // the root part and "1" for its first sub-part; lines count from 0.
  std::vector<std::string> expected;
};

class Diagnostics : public ::testing::TestWithParam<DiagnosticCase> {};

TEST_P(Diagnostics, NotesWhatWasTolerated) {
  EXPECT_EQ(WarningsOf(GetParam().message), GetParam().expected) << GetParam().what;
}

const std::string kMixedHead = "Content-Type: multipart/mixed; boundary=B\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Codes, Diagnostics,
    ::testing::Values(
        DiagnosticCase{"a clean message", kMixedHead + "--B\r\n\r\nhi\r\n--B--\r\n", {}},
        DiagnosticCase{"mailbox separator line is no fault",
                       "From someone Mon Jan  1 00:00:00 2024\r\nSubject: x\r\n\r\nhi\r\n", {}},
        DiagnosticCase{"header line without a colon",
                       "Subject: x\r\nno colon here\r\n\r\nbody\r\n",
                       {"header-line-without-colon@:1"}},
        DiagnosticCase{"multipart without boundary", "Content-Type: multipart/mixed\r\n\r\nx\r\n",
                       {"missing-boundary@:0", "no-delimiter-found@:2"}},
        DiagnosticCase{"missing closing delimiter",
                       kMixedHead + "--B\r\n\r\none\r\n--B\r\n\r\ntwo\r\n",
                       {"missing-closing-delimiter@:7"}},
        DiagnosticCase{"boundary that never occurs", kMixedHead + "just text\r\n",
                       {"no-delimiter-found@:2"}},
        DiagnosticCase{"unknown transfer encoding",
                       "Content-Transfer-Encoding: quoted printable\r\n\r\nx\r\n",
                       {"unknown-transfer-encoding@:0"}},
        DiagnosticCase{"cut Base64 tail",
                       kMixedHead +
                           "--B\r\nContent-Type: application/pdf\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\nRE\r\n--B--\r\n",
                       {"truncated-base64@1:0"}},
        DiagnosticCase{"NUL in text",
                       kMixedHead +
                           "--B\r\nContent-Type: text/plain\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\na=00b\r\n"
                           "--B--\r\n",
                       {"nul-in-text@1:0"}},
        DiagnosticCase{"unknown charset",
                       "Content-Type: text/plain; charset=x-unknown\r\n\r\ncaf\xE9\r\n",
                       {"unknown-charset@:0"}},
        DiagnosticCase{"two delimiter lines in a row",
                       kMixedHead + "--B\r\n--B\r\n\r\nhi\r\n--B--\r\n", {"empty-part@:3"}},
        DiagnosticCase{"a first line of blanks",
                       "   \r\nSubject: x\r\n\r\nhi\r\n", {"blank-header-line@:0"}},
        DiagnosticCase{"a line of control bytes inside the header",
                       std::string("Subject: x\r\n\x01\x00\x02\r\nContent-Type: text/plain\r\n"
                                   "\r\nhi\r\n", 49),
                       {"blank-header-line@:1"}},
        DiagnosticCase{"binary content without a header is no mail",
                       std::string("\x7f" "ELF\x02\x01\x01\x00\r\n\x00\x00\x01x\r\n", 16),
                       {"not-mail@:0", "nul-in-text@:0"}},
        DiagnosticCase{"text without a header is only a body",
                       "no header here\r\n\r\nbody\r\n", {"header-line-without-colon@:0"}},
        DiagnosticCase{"charset read as its superset is no fault",
                       "Content-Type: text/plain; charset=ks_c_5601-1987\r\n\r\nx\r\n", {}}));

TEST(Diagnostics, NestingBeyondWhatOtherReadersFollowIsNotedOnce) {
  std::string text;
  // Five levels more than the limit, so a warning for each level too deep would give several
  // instead of one.
  const int depth = kPeerNestingLimit + 5;
  // The closing x keeps one boundary from being the start of another: without it, b1 would be a
  // prefix of b10.
  for (int i = 0; i < depth; ++i)
    text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "x\r\n\r\n--b" +
            std::to_string(i) + "x\r\n";
  text += "\r\ninnermost\r\n";
  for (int i = depth - 1; i >= 0; --i) text += "--b" + std::to_string(i) + "x--\r\n";
  const auto warnings = WarningsOf(text);
  ASSERT_EQ(warnings.size(), 1u);
  // Only the code is compared, because the path holds a number for each level.
  EXPECT_EQ(warnings[0].substr(0, warnings[0].find('@')), "nesting-too-deep");
  // The path names the part at the first level too deep.
  EXPECT_EQ(std::count(warnings[0].begin(), warnings[0].end(), '.'), kPeerNestingLimit);
}

TEST(Diagnostics, DecodingTwiceNotesOnceAndParsingAgainStartsAfresh) {
  TMimeMess mess;
  // Six Base64 characters are one full group of four and a cut group of two, which gives the
  // single warning.
  mess.SourceLines.LoadFromText("Content-Transfer-Encoding: base64\r\n\r\nQUJDRA\r\n");
  mess.ParseMessage();
  mess.RootPart->DecodeBody();
  mess.RootPart->DecodeBody();
  EXPECT_EQ(mess.Warnings().size(), 1u);
  mess.ParseMessage();
  // Nothing is left because parsing drops the old list and this fault is found only by decoding.
  EXPECT_TRUE(mess.Warnings().empty());
}

TEST(Diagnostics, OneFaultRepeatedWithoutEndIsNotedAFewTimes) {
  std::string text = "Subject: x\r\n";
  for (int i = 0; i < 10000; ++i) text += "junk\r\n";
  text += "\r\nbody\r\n";
  const auto warnings = WarningsOf(text);
  // The bounds are loose on purpose of the check: repeats must be reported more than once yet stay
  // capped, while the exact cap may change without breaking the test.
  EXPECT_GE(warnings.size(), 10u);
  EXPECT_LE(warnings.size(), 100u);
}

}  // namespace
}  // namespace korvel
