// The MAPI pieces the TNEF and Outlook readers share: compressed RTF, the HTML and text
// RTF carries, and property values read as text and times.
#include <gtest/gtest.h>

#include "mapi/mapi.h"
#include "mapi/rtf.h"

using namespace korvel;

namespace {

// Takes ints and casts each one, since values above 0x7f would be a narrowing error in a list of
// char. Zero bytes are kept, which a plain string literal would lose.
std::string Hex(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

// The worked example of the compressed RTF format's documentation.
const std::string kCompressedHello =
    Hex({0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5,
         0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42,
         0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0,
         0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0});
const std::string kHelloRtf = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";

}  // namespace

TEST(CompressedRtf, DecompressesTheDocumentedExample) {
  std::string rtf;
  std::vector<std::string> warnings;
  ASSERT_TRUE(mapi::DecompressRtf(kCompressedHello, rtf, warnings));
  EXPECT_EQ(rtf, kHelloRtf);
  // The text after << is evaluated only on failure, when there is a first warning to show.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST(CompressedRtf, FaultsGiveWarningsAndWhatCouldBeRead) {
  struct Case {
    const char* name;
    std::string input;
    const char* warning;  // a word the warning holds
    // Also the expected return value: true means some RTF came out, which must then be a beginning
    // of kHelloRtf.
    bool someOutput;
  };
  std::string badCrc = kCompressedHello;
  // Flips one bit in the checksum, leaving the data itself intact.
  badCrc[12] ^= 1;
  // Leaves the 16 header bytes and 14 bytes of data.
  std::string cut = kCompressedHello.substr(0, 30);
  std::string longSize = kCompressedHello;
  // Announces 127 bytes where 45 follow the size field.
  longSize[0] = char(0x7f);
  // The header is reused with the plain RTF after it; its kind is changed here and its two sizes
  // further down, before it is used.
  std::string stored = kCompressedHello.substr(0, 16) + kHelloRtf;
  stored[8] = 'M', stored[9] = 'E', stored[10] = 'L', stored[11] = 'A';
  std::string unknownKind = kCompressedHello;
  unknownKind[8] = 'X';
  const Case cases[] = {
      {"checksum", badCrc, "checksum", true},
      {"cut short", cut, "", true},
      {"size past end", longSize, "past the end", true},
      {"unknown kind", unknownKind, "unknown kind", false},
      {"header only", kCompressedHello.substr(0, 10), "shorter", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rtf;
    std::vector<std::string> warnings;
    EXPECT_EQ(mapi::DecompressRtf(c.input, rtf, warnings), c.someOutput);
    // Must stop the test, because front() below needs at least one warning.
    ASSERT_FALSE(warnings.empty());
    bool found = false;
    for (const std::string& w : warnings) found |= w.find(c.warning) != std::string::npos;
    EXPECT_TRUE(found) << warnings.front();
    if (c.someOutput) {
      // Holds when the output is a beginning of the full text; output longer than that fails as
      // well.
      EXPECT_EQ(kHelloRtf.substr(0, rtf.size()), rtf);
    }
  }
  // Stored, not compressed: the bytes as they are.
  std::string rtf;
  std::vector<std::string> warnings;
  stored[4] = char(kHelloRtf.size());
  // The size counts everything after its own four bytes: the 12 remaining header bytes and the 43
  // of the text, 55 in all. Both sizes fit into one byte.
  stored[0] = char(kHelloRtf.size() + 12);
  ASSERT_TRUE(mapi::DecompressRtf(stored, rtf, warnings));
  EXPECT_EQ(rtf, kHelloRtf);
}

TEST(RtfEncapsulation, HtmlAndTextComeOutAsTheyWentIn) {
  struct Case {
    const char* name;
    std::string rtf;
    mapi::TRtfOrigin origin;
    std::string expected;
  };
  const Case cases[] = {
      {"html",
       "{\\rtf1\\ansi\\ansicpg1251\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
       "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}\\htmlrtf {\\pard ignored\\par}\\htmlrtf0 "
       "{\\*\\htmltag64 <p>}Caf\\'e9 \\{x\\} \\u8364?\\htmlrtf \\par\\htmlrtf0{\\*\\htmltag72 "
       "</p>}\\par{\\*\\mhtmltag84 <img src=\"a\">}{\\*\\htmltag84 <img src=\"cid:a\">}"
       "{\\*\\htmltag0 </html>}}",
       mapi::TRtfOrigin::Html,
       "<html><head><p>Caf\xe9 {x} \x88</p>\r\n<img src=\"cid:a\"></html>"},
      {"html, character the code page lacks",
       "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag64 <p>}\\u1046?{\\*\\htmltag72 </p>}}",
       mapi::TRtfOrigin::Html, "<p>&#1046;</p>"},
      {"text",
       "{\\rtf1\\ansi\\fromtext \\fbidis\\deff0{\\fonttbl{\\f0 Courier;}}\r\n"
       "{\\colortbl\\red0\\green0\\blue0;}\\uc1\\pard line one\\par\r\nline\\tab two\\par}",
       mapi::TRtfOrigin::Text, "line one\r\nline\ttwo\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mapi::RtfOrigin(c.rtf), c.origin);
    std::string out;
    int codePage = 0;
    ASSERT_TRUE(mapi::DeEncapsulateRtf(c.rtf, out, codePage));
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  int codePage = 0;
  EXPECT_EQ(mapi::RtfOrigin(kHelloRtf), mapi::TRtfOrigin::Rtf);
  // RTF that names neither HTML nor text as its origin has nothing to unwrap, so the call reports
  // failure.
  EXPECT_FALSE(mapi::DeEncapsulateRtf(kHelloRtf, out, codePage));
  // Any RTF still has text to read.
  EXPECT_EQ(mapi::RtfPlainText("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}"
                               "{\\*\\generator x;}\\pard \\'c4\\b a\\b0\\par "
                               "{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}",
                               codePage),
            "\xc4" "a\r\nlink");
  // Set by the call from \ansicpg1251, so the caller knows how to read the byte 0xC4 in the
  // result.
  EXPECT_EQ(codePage, 1251);
}

TEST(MapiText, Utf16AndCodePages) {
  // The length is given because the text holds zero bytes. The pair D83D DE00 joins into U+1F600,
  // and the zero unit ends the text, so "z" is dropped.
  EXPECT_EQ(mapi::Utf8FromUtf16Le(std::string("a\0\xe9\0\x3d\xd8\x00\xde\0\0z\0", 12)),
            "a\xc3\xa9\xf0\x9f\x98\x80");
  // A high surrogate without its partner and the odd last byte each become U+FFFD.
  EXPECT_EQ(mapi::Utf8FromUtf16Le(std::string("\x00\xd8" "a", 3)), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(mapi::Utf8FromCodePage("Caf\xe9", 1252), "Caf\xc3\xa9");
  EXPECT_EQ(mapi::Utf8FromCodePage("\xc4\xe0", 1251), "\xd0\x94\xd0\xb0");
  // A zero byte ends text in a code page too, so "cd" is dropped.
  EXPECT_EQ(mapi::Utf8FromCodePage(std::string("ab\0cd", 5), 1252), "ab");
  // 1999-10-14 02:47:44 UTC
  EXPECT_EQ(mapi::UnixTimeFromFileTime(Hex({0x00, 0x88, 0x67, 0x7d, 0xee, 0x15, 0xbf, 0x01})),
            939869264);
}
