/*
 * Parses one sample message through the one-call entry points and checks the resulting container
 * and part tree. Parsing with default options is compared part by part with filling a TMimeMess by
 * hand. Other tests set the options for charsets, nesting and HTML and look for their effect on
 * the header and on parts deep in the tree. The last ones cover where the bytes come from: a slice
 * of a shared buffer, which the message must keep alive, and a file, whose absence is reported by
 * an exception.
 */
#include "mime/mimeparser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mime/displaycharset.h"
#include "mime/partwalk.h"

using namespace korvel;

namespace {

// Seven parts in all: the root, its four parts, the message inside the fourth, and the single text
// inside that one. The first text names no charset, so it depends on the assumed one. The HTML
// names its charset both in the field and in the document, which matters for the conversion tests.
const std::string kMessage =
    "From: a@example.com\r\n"
    "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\r\n"
    "Content-Type: multipart/mixed; boundary=B\r\n"
    "\r\n"
    "--B\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "caf\xA9\r\n"
    "--B\r\n"
    "Content-Type: text/html; charset=koi8-r\r\n"
    "\r\n"
    "<meta charset=\"koi8-r\"><p>\xF0\xD2\xC9\xD7\xC5\xD4</p>\r\n"
    "--B\r\n"
    "Content-Type: application/octet-stream;\r\n"
    " name=\"=?utf-8?B?0L/RgNC40LLQtdGCLnR4dA==?=\"\r\n"
    "\r\n"
    "x\r\n"
    "--B\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: multipart/alternative; boundary=C\r\n"
    "\r\n"
    "--C\r\n"
    "\r\n"
    "inner text\r\n"
    "--C--\r\n"
    "--B--\r\n";

// Takes the part by non-const reference because DecodeBody stores its result in the part; the
// returned string is a copy.
std::string Decoded(TMimePart& part) {
  part.DecodeBody();
  return part.DecodedBody.Data();
}

// "Привет" in UTF-8 and in Windows-1251.
const std::string kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string kPrivet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";

}  // namespace

TEST(MimeParser, DefaultsGiveWhatParseMessageGives) {
  TMimeMess byHand;
  byHand.SourceLines.LoadFromText(kMessage);
  byHand.ParseMessage();
  const std::unique_ptr<TMimeMess> parsed = ParseMessageBytes(kMessage);
  EXPECT_EQ(parsed->HeaderInfo->SubjectText, byHand.HeaderInfo->SubjectText);
  TPartWalk a(byHand.RootPart.get()), b(parsed->RootPart.get());
  int parts = 0;
  // Both trees are walked in step. The ASSERT inside stops when the second has fewer parts, and
  // the check after the loop fails when it has more. The count of 7 rules out two trees that agree
  // merely because both are empty.
  while (a.Next()) {
    ASSERT_TRUE(b.Next());
    EXPECT_EQ(a.Path(), b.Path());
    EXPECT_EQ(a.Part()->MediaType, b.Part()->MediaType) << a.Path();
    EXPECT_EQ(a.Part()->PartFileName, b.Part()->PartFileName) << a.Path();
    EXPECT_TRUE(a.Part()->BodyLines == b.Part()->BodyLines) << a.Path();
    ++parts;
  }
  EXPECT_FALSE(b.Next());
  EXPECT_EQ(parts, 7);
}

TEST(MimeParser, OptionsReachEveryPart) {
  // The sample byte A9 is the same sign in ISO-8859-1 and Windows-1251, so that body comes out
  // unchanged, while the subject and the file name arrive as UTF-8 and must become Windows-1251
  // bytes.
  TParserOptions options;
  options.OutputCharset = csWindows1251;
  options.AssumedCharset = "ISO-8859-1";
  const std::unique_ptr<TMimeMess> mess = ParseMessageBytes(kMessage, options);
  // The header, a file name and a text body, all in the charset asked for.
  EXPECT_EQ(mess->HeaderInfo->SubjectText, kPrivet1251);
  TMimePart& root = *mess->RootPart;
  EXPECT_EQ(root.SubPart(2)->PartFileName, "\xEF\xF0\xE8\xE2\xE5\xF2.txt");  // "привет.txt"
  EXPECT_EQ(root.SubPart(0)->DeclaredCharsetName, "ISO-8859-1");
  EXPECT_EQ(Decoded(*root.SubPart(0)), "caf\xA9\r\n");  // © is A9 in both
  // Parts deep down were split with the same options.
  TMimePart* inner = root.SubPart(3)->SubPart(0)->SubPart(0);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->OutputCharset, csWindows1251);
  EXPECT_EQ(inner->DeclaredCharsetName, "ISO-8859-1");
}

TEST(MimeParser, NestingLimitStopsTheSplit) {
  TParserOptions options;
  // The root is at level 0, below the limit, and may split; the attached message is at level 1 and
  // may not, so it stays without sub-parts. The last check shows that it has one when no limit is
  // set.
  options.NestingLimit = 1;
  const std::unique_ptr<TMimeMess> mess = ParseMessageBytes(kMessage, options);
  TMimePart* attached = mess->RootPart->SubPart(3);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->SubPartCount(), 0);
  EXPECT_EQ(ParseMessageBytes(kMessage)->RootPart->SubPart(3)->SubPartCount(), 1);
}

TEST(MimeParser, HtmlForAPaneTakesTheFieldsCharset) {
  const std::unique_ptr<TMimeMess> asSent = ParseMessageBytes(kMessage);
  TMimePart& kept = *asSent->RootPart->SubPart(1);
  kept.OutputCharset = csUtf8;
  // The document names its charset: its bytes stay as they came.
  EXPECT_NE(Decoded(kept).find("\xF0\xD2\xC9\xD7\xC5\xD4"), std::string::npos);

  TParserOptions options;
  // This option switches TranscodeHtmlAlways on for the HTML part, so its text is converted even
  // though the document declares koi8-r, and the pane must then be told UTF-8.
  options.Html = THtmlPreparation::ForPane;
  const std::unique_ptr<TMimeMess> forPane = ParseMessageBytes(kMessage, options);
  TMimePart& html = *forPane->RootPart->SubPart(1);
  EXPECT_TRUE(html.TranscodeHtmlAlways);
  EXPECT_NE(Decoded(html).find(kPrivetUtf8), std::string::npos);
  EXPECT_EQ(HtmlPaneCharsetName(html, html.DecodedBody.Data()), "UTF-8");
  // Only parts for the HTML pane are touched.
  EXPECT_FALSE(forPane->RootPart->SubPart(0)->TranscodeHtmlAlways);
}

TEST(MimeParser, ASliceOfABiggerTextStaysInPlace) {
  const std::string first = "Subject: first\r\n\r\none\r\n";
  // The slice starts after another message and ends before more bytes, so an offset or a length
  // taken from the whole buffer would show. The views point into this string, which is why the
  // parser is handed the shared pointer as well.
  auto box = std::make_shared<std::string>(first + kMessage + "trailing bytes");
  const std::string_view slice(box->data() + first.size(), kMessage.size());
  const std::unique_ptr<TMimeMess> mess = TMimeParser().ParseView(slice, box);
  box.reset();  // the message holds the bytes now
  EXPECT_EQ(mess->HeaderInfo->FromText, "a@example.com");
  TMimePart& text = *mess->RootPart->SubPart(0);
  std::string_view bytes;
  // SourceBytes hands out the stored bytes of the body without the final line break.
  ASSERT_TRUE(text.BodyLines.SourceBytes(0, text.BodyLines.Count(), bytes));
  EXPECT_EQ(bytes, "caf\xA9");
  // The last part ends where the slice ends, not where the bytes behind it do.
  EXPECT_EQ(mess->RootPart->EpilogueLines.Count(), 0u);
}

TEST(MimeParser, FilesAreReadWholeAndMissingOnesNamed) {
  const std::string path = testing::TempDir() + "mimeparser.eml";
  {
    // Binary mode keeps CR LF as written on platforms that translate line ends, and the file is
    // closed before parsing so that its buffered bytes are on disk.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(kMessage.data(), 1, kMessage.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(ParseMessageFile(path)->RootPart->SubPartCount(), 4);
  try {
    ParseMessageFile(path + ".missing");
    // FAIL leaves the test function, so a call that throws nothing cannot pass unnoticed.
    FAIL() << "no error for a missing file";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("mimeparser.eml.missing"), std::string::npos);
  }
}
